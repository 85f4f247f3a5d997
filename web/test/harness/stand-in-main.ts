// `npm run stand-in [-- --port N] [--data FILE | --memory]`: serves the local stand-in on 127.0.0.1.
import { resolve } from "node:path";
import { DEFAULT_PORT, makeStandIn } from "./stand-in";

function main(argv: string[]): void {
  let port = DEFAULT_PORT;
  let data: string | null = resolve(process.cwd(), "..", "build", "stand-in", "account.json");
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === "--port") {
      const value = Number(argv[++i]);
      if (!Number.isInteger(value) || value < 0 || value > 65535) throw new Error("stand-in: --port needs a port number");
      port = value;
    } else if (arg === "--data") {
      const value = argv[++i];
      if (!value) throw new Error("stand-in: --data needs a file");
      data = resolve(value);
    } else if (arg === "--memory") {
      data = null;
    } else {
      throw new Error(`stand-in: unknown argument ${JSON.stringify(arg)}`);
    }
  }
  const server = makeStandIn(data);
  void server.start(port).then((url) => {
    console.log(`stand-in: listening on ${url} (sign in as test@vesk.local)${data ? `, data in ${data}` : ", data in memory"}`);
  });
  const stop = () => void server.stop().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

try {
  main(process.argv.slice(2));
} catch (error) {
  console.error(error instanceof Error ? error.message : String(error));
  process.exit(2);
}
