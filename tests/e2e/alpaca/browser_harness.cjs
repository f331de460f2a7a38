// What the browser tests share: the Alpaca server on the simulated controller
// as a child process with a profile directory of its own (its port, and the
// profile writes it reports), Debian's Chromium through
// playwright-core, artefacts in the build tree, and small assertions.
"use strict";

const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

function requireEnvironment(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this test through ctest`);
  return value;
}

function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch (error) {
      // try the next name
    }
  }
  throw new Error("chromium is not on PATH: ./dev test installs it (tools/packages/alpaca.txt)");
}

function loadPlaywright() {
  try {
    return require("playwright-core");
  } catch (error) {
    throw new Error(`playwright-core is not installed (the alpaca_browser_install test does it): ${error.message}`);
  }
}

class TestServer {
  // `controller`: "absolute", "timed", or "two" (focusers Kavrel and guide,
  // devices 0 and 1, each on an absolute controller of its own).
  constructor(controller = "absolute") {
    this.controller = controller;
    this.writes = [];
    this.lines = [];
    // With "two": every frame a controller received, as { device, frame }.
    this.frames = [];
  }

  start() {
    const program = requireEnvironment("KAVREL_ALPACA_TEST_SERVER");
    this.profileDirectory = fs.mkdtempSync(path.join(os.tmpdir(), "kavrel-alpaca-browser-"));
    const argumentsOf = this.controller === "absolute" ? [this.profileDirectory] : [this.profileDirectory, this.controller];
    this.child = spawn(program, argumentsOf, { stdio: ["pipe", "pipe", "inherit"] });
    return new Promise((resolve, reject) => {
      let buffered = "";
      this.child.on("error", reject);
      this.child.on("exit", (code) => reject(new Error(`test server exited early (${code})`)));
      this.child.stdout.on("data", (chunk) => {
        buffered += chunk.toString();
        let newline;
        while ((newline = buffered.indexOf("\n")) >= 0) {
          const line = buffered.slice(0, newline);
          buffered = buffered.slice(newline + 1);
          this.lines.push(line);
          const listening = /^Alpaca server on http:\/\/127\.0\.0\.1:(\d+)\//.exec(line);
          if (listening) {
            this.port = Number(listening[1]);
            this.origin = `http://127.0.0.1:${this.port}`;
            resolve(this);
          }
          const write = /^write ([^=]*)=(.*)$/.exec(line);
          if (write) this.writes.push({ name: write[1], value: write[2] });
          const frame = /^frame (\d+) (.*)$/.exec(line);
          if (frame) this.frames.push({ device: Number(frame[1]), frame: frame[2] });
        }
      });
    });
  }

  async stop() {
    if (!this.child) return;
    const exited = new Promise((resolve) => this.child.on("exit", resolve));
    this.child.stdin.end();
    await exited;
    fs.rmSync(this.profileDirectory, { recursive: true, force: true });
  }

  // A device API PUT as an Alpaca client would send it.
  async put(member, values) {
    const response = await fetch(`${this.origin}/api/v1/focuser/0/${member}`, {
      method: "PUT",
      body: new URLSearchParams(values),
    });
    const reply = await response.json();
    if (reply.ErrorNumber !== 0) throw new Error(`${member}: ${reply.ErrorMessage}`);
    return reply;
  }
}

async function launchBrowser() {
  const { chromium } = loadPlaywright();
  const runningAsRoot = typeof process.getuid === "function" && process.getuid() === 0;
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Chromium's sandbox refuses to start as root; anyone else keeps it.
    args: runningAsRoot ? ["--no-sandbox"] : [],
  });
}

// Holds every answer whose address matches `pattern` back for `milliseconds`,
// as a slow network or a busy server would: a page that polls must not start
// a poll before the last one is answered, nor show values it has half read.
async function delayAnswers(page, pattern, milliseconds) {
  await page.route(pattern, async (route) => {
    await new Promise((resolve) => setTimeout(resolve, milliseconds));
    await route.continue();
  });
}

function artefactPath(name) {
  const directory = requireEnvironment("KAVREL_ARTEFACTS");
  fs.mkdirSync(directory, { recursive: true });
  return path.join(directory, name);
}

function check(condition, message) {
  if (!condition) throw new Error(`check failed: ${message}`);
  console.log(`ok - ${message}`);
}

function equal(actual, expected, message) {
  check(JSON.stringify(actual) === JSON.stringify(expected),
    `${message} (got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)})`);
}

// Runs `body(server, page)` with a fresh server (on an absolute or a timed
// controller, or two focusers) and browser page, always
// cleaning up, and sets the exit status.
async function run(name, body, controller = "absolute") {
  const server = new TestServer(controller);
  let browser;
  let page;
  try {
    await server.start();
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
    page.setDefaultTimeout(20000);
    await body(server, page);
    console.log(`${name}: passed`);
  } catch (error) {
    console.error(`${name}: FAILED: ${error.stack || error}`);
    if (page) await page.screenshot({ path: artefactPath(`${name}-failure.png`), fullPage: true }).catch(() => {});
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await server.stop().catch(() => {});
  }
}

module.exports = { run, check, equal, artefactPath, delayAnswers };
