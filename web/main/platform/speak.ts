// Spoken announcements through the web view's audio element: one at a time, each ending once.

export interface Clip {
  /** The sound as standard base64 text. */
  audio: string;
  mime: string;
}

export interface SpeakAnswer {
  silenced: boolean;
}

export const WOULD_NOT_PLAY = "the announcement would not play";
export const STOPPED_EARLY = "the announcement stopped before it finished";

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** A speaker: each call pauses the announcement playing and plays the clip given. */
export function makeSpeaker(automated: () => boolean): (clip: Clip) => Promise<SpeakAnswer> {
  let current: HTMLAudioElement | null = null;
  let element: HTMLAudioElement | null = null;

  return (clip) => {
    // A page driven by automation (a test run) never makes a sound.
    if (automated()) return Promise.resolve({ silenced: true });
    try {
      current?.pause();
    } catch {
      // An element that will not pause is left to end on its own.
    }
    let url: string;
    let audio: HTMLAudioElement;
    try {
      const bytes = bytesOf(clip.audio);
      url = URL.createObjectURL(new Blob([bytes], { type: clip.mime }));
      audio = element && (element.ended || element.paused) ? element : new Audio();
      element = audio;
      audio.src = url;
      audio.volume = 1;
    } catch (error) {
      return Promise.reject(error);
    }
    return new Promise<SpeakAnswer>((resolve, reject) => {
      let done = false;
      // A pause only counts once this clip is playing: the pause of the clip before it may
      // still be on its way to the same element.
      let playing = false;
      const finish = (end: () => void) => {
        if (done) return;
        done = true;
        audio.removeEventListener("ended", onEnded);
        audio.removeEventListener("error", onError);
        audio.removeEventListener("pause", onPause);
        URL.revokeObjectURL(url);
        if (current === audio) current = null;
        end();
      };
      const onEnded = () => finish(() => resolve({ silenced: false }));
      const onError = () => finish(() => reject(new Error(WOULD_NOT_PLAY)));
      const onPause = () => {
        if (playing && !audio.ended) finish(() => reject(new Error(STOPPED_EARLY)));
      };
      audio.addEventListener("ended", onEnded);
      audio.addEventListener("error", onError);
      audio.addEventListener("pause", onPause);
      current = audio;
      let started: Promise<void>;
      try {
        started = audio.play();
      } catch (error) {
        finish(() => reject(error));
        return;
      }
      Promise.resolve(started).then(
        () => {
          playing = true;
          // Paused while the play was being granted.
          if (audio.paused && !audio.ended) onPause();
        },
        (refusal: unknown) => finish(() => reject(refusal)),
      );
    });
  };
}
