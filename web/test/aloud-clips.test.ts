// The announcement clips built into the page: one for every UI language, each a short mono
// MP3 as ffprobe (a real decoder) reads it, there once its chunk has loaded.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { aloudClip, loadAloudClip } from "../main/account/aloud";
import { LANGUAGE_CODES } from "../core/index";

describe("the announcement clips", () => {
  it("every UI language has one, there once loaded, and nothing else does", async () => {
    expect(aloudClip("de")).toBeNull();
    for (const code of LANGUAGE_CODES) expect({ code, loaded: await loadAloudClip(code) }).toEqual({ code, loaded: true });
    expect(await loadAloudClip("xx")).toBe(false);
    expect(aloudClip("xx")).toBeNull();
    expect(aloudClip("de")).toMatchObject({ text: "This meeting is being recorded.", mime: "audio/mpeg" });
  });

  it("each decodes as a mono MP3 of a few seconds", async () => {
    const dir = mkdtempSync(join(tmpdir(), "vesk-aloud-"));
    try {
      await Promise.all(LANGUAGE_CODES.map((code) => loadAloudClip(code)));
      for (const code of new Set(LANGUAGE_CODES.map((language) => aloudClip(language)?.audio ?? ""))) {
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
