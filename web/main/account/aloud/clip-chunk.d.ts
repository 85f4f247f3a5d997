// A language's announcement clip as a chunk of its own, the MP3 as base64 text, written when the
// pages are built (aloudClips() in vite.config.ts).
declare module "vesk-aloud:*" {
  const audio: string;
  export default audio;
}
