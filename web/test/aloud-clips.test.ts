// The announcement clips built into the page: one for every UI language, each a short mono
// MP3 as ffprobe (a real decoder) reads it.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { aloudClip } from "../main/account/aloud";
import { ALOUD_CLIPS } from "../main/account/aloud/clips";
import { LANGUAGE_CODES } from "../core/index";

describe("the announcement clips", () => {
  it("every UI language has one, and nothing else does", () => {
    expect(Object.keys(ALOUD_CLIPS).sort()).toEqual([...LANGUAGE_CODES].sort());
    expect(aloudClip("xx")).toBeNull();
    expect(aloudClip("de")).toMatchObject({ text: "This meeting is being recorded.", mime: "audio/mpeg" });
  });

  it("each decodes as a mono MP3 of a few seconds", () => {
    const dir = mkdtempSync(join(tmpdir(), "vesk-aloud-"));
    try {
      for (const code of new Set(Object.values(ALOUD_CLIPS))) {
        const file = join(dir, "clip.mp3");
        writeFileSync(file, Buffer.from(code, "base64"));
        const [codec, channels, duration] = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name,channels:format=duration", "-of", "default=nw=1:nk=1", file], { encoding: "utf8" }).trim().split("\n");
        expect([codec, channels]).toEqual(["mp3", "1"]);
        expect(Number(duration)).toBeGreaterThan(0.5);
        expect(Number(duration)).toBeLessThan(6);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
