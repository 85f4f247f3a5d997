// A meeting's public link on the fake account server: making it (the meeting's `link` record
// {url, opens, level, token, createdAt}, and `published`) and changing its level with the
// link's token. Stopping it is answered with the public-links list (places-model.ts). A link
// stopped meanwhile answers 404, as the server does; a test scripts other refusals with faults.
import { randomBytes } from "node:crypto";
import { apiError, notFound, type Recording } from "./account-model";
import type { FakeAccountServer, RecordedRequest, Reply } from "./account-server";

/** Where the fake's links point. */
export const LINK_SITE = "https://vesk.test/m/";
export const LINK_LEVELS = ["summary", "transcript", "everything"] as const;

export interface StoredLink {
  url: string;
  opens: number;
  level: string;
  token: string;
  createdAt: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export const linkOf = (recording: Recording): StoredLink | null => (isObject(recording.link) ? (recording.link as unknown as StoredLink) : null);

/** Gives a meeting a link as the server would have made it; `opens` counts the link page's visits. */
export function addLink(recording: Recording, given: Partial<StoredLink> = {}): StoredLink {
  const link: StoredLink = {
    url: `${LINK_SITE}${randomBytes(9).toString("base64url")}`,
    opens: 0,
    level: "summary",
    token: `lt_${randomBytes(12).toString("hex")}`,
    createdAt: new Date().toISOString(),
    ...given,
  };
  recording.link = link;
  recording.published = true;
  return link;
}

export function installLinkRoutes(server: FakeAccountServer): void {
  const mine = (route: (request: RecordedRequest, recording: Recording) => Reply) =>
    server.authed((request, account) => {
      const recording = server.model.recordings.get(request.params.id ?? "");
      if (!recording || recording.ownerId !== account.id) return notFound();
      return route(request, recording);
    });

  // Making a link of a meeting that has one answers the one it has.
  server.route("POST /v1/recordings/:id/link", mine((_request, recording) => ({ json: { link: linkOf(recording) ?? addLink(recording) } })));

  server.route("PATCH /v1/recordings/:id/link", mine((request, recording) => {
    const body = isObject(request.json) ? request.json : {};
    const link = linkOf(recording);
    if (!link) return notFound("link");
    if (!LINK_LEVELS.includes(body.level as (typeof LINK_LEVELS)[number])) return apiError(400, "bad_request", "level must be summary, transcript or everything", { field: "level" });
    if (body.token !== link.token) return apiError(409, "link_changed", "that link was replaced");
    link.level = body.level as string;
    return { json: { link } };
  }));
}
