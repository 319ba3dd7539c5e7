// The bundle tool's own unpacker and validator against the extension bundle:
//   node bundle.mjs AGENTPORT_WRITE_BUNDLE AGENTPORT
// The bundle is written for the built tool server (an absolute command), once without and once
// with an icon; each is unpacked and its manifest validated by `mcpb`.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const [writeBundle, agentport] = process.argv.slice(2);
if (!writeBundle || !agentport) {
  console.error("usage: node bundle.mjs AGENTPORT_WRITE_BUNDLE AGENTPORT");
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const mcpb = path.join(here, "node_modules", "@anthropic-ai", "mcpb", "dist", "cli", "cli.js");

const root = fs.mkdtempSync(path.join(os.tmpdir(), "quillbrook-bundle-"));
process.on("exit", () => fs.rmSync(root, { recursive: true, force: true }));
const env = {
  PATH: process.env.PATH ?? "/usr/bin:/bin",
  HOME: path.join(root, "home"),
  APPDATA: path.join(root, "AppData", "Roaming"),
  LOCALAPPDATA: path.join(root, "AppData", "Local"),
  QUILLBROOK_APP_NAME: "QuillbrookE2E",
};
for (const key of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
  if (process.env[key]) env[key] = process.env[key];
}

function run(command, args) {
  const result = spawnSync(command, args, { env: { ...process.env, ...env }, encoding: "utf8" });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(" ")} failed (${result.status}):\n${result.stdout}${result.stderr}`);
  }
  return result.stdout;
}

// A 1x1 PNG picture.
const PIXEL_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

function check(name, icon) {
  const bundle = path.join(root, name, "quillbrook.mcpb");
  const args = [bundle, path.resolve(agentport)];
  if (icon) args.push("--icon", icon);
  run(writeBundle, args);

  const unpacked = path.join(root, name, "unpacked");
  run(process.execPath, [mcpb, "unpack", bundle, unpacked]);
  const files = fs.readdirSync(unpacked).sort();
  assert.deepEqual(files, icon ? ["README.txt", "icon.png", "manifest.json"] : ["README.txt", "manifest.json"]);

  const validation = run(process.execPath, [mcpb, "validate", path.join(unpacked, "manifest.json")]);
  assert.match(validation, /Manifest schema validation passes!/);

  const text = fs.readFileSync(path.join(unpacked, "manifest.json"), "utf8");
  assert.ok(text.endsWith("}"), "no line break after the manifest");
  const manifest = JSON.parse(text);
  assert.equal(manifest.manifest_version, "0.3");
  assert.equal(manifest.name, "quillbrook");
  assert.equal(manifest.server.mcp_config.command, path.resolve(agentport));
  assert.ok(path.isAbsolute(manifest.server.mcp_config.command));
  assert.deepEqual(manifest.server.mcp_config.args, []);
  assert.equal(manifest.icon, icon ? "icon.png" : undefined);
  for (const address of [manifest.homepage, manifest.support, manifest.author.url, ...manifest.privacy_policies]) {
    assert.ok(new URL(address).protocol === "https:", address);
  }
  const info = run(process.execPath, [mcpb, "info", bundle]);
  assert.match(info, /quillbrook/i);
}

try {
  check("plain");
  const icon = path.join(root, "icon.png");
  fs.writeFileSync(icon, PIXEL_PNG);
  check("with-icon", icon);
  console.log("the bundle tool accepts the extension bundle");
} catch (error) {
  console.error(error);
  process.exit(1);
}
