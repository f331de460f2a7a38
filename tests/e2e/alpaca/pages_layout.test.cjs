// Both pages at a phone's width (390 px) and a desktop's (1280 px), in the
// light and dark system schemes and in night mode: no sideways scrolling,
// nothing cut off, the colours of the mode, the dialog's places kept at
// desktop width and one column on the phone; night mode switched with a real
// click and kept across a reload; the timeline's axis counting from the
// current move. Screenshots of every case are kept.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { run, check, equal, artefactPath } = require("./browser_harness.cjs");

// A long by-id name, as USB adapters have, must not widen the phone page.
const dev = fs.mkdtempSync(path.join(os.tmpdir(), "kavrel-fake-dev-"));
fs.mkdirSync(path.join(dev, "serial", "by-id"), { recursive: true });
fs.writeFileSync(path.join(dev, "ttyUSB0"), "");
fs.symlinkSync("../../ttyUSB0",
  path.join(dev, "serial", "by-id", "usb-FTDI_FT232R_USB_UART_A10KZ8Q3-if00-port0"));
process.env.KAVREL_DEVICE_DIR = dev;
process.on("exit", () => fs.rmSync(dev, { recursive: true, force: true }));

const widths = [390, 1280];
const modes = ["light", "dark", "night"];

// Everything shown that sticks out of the viewport or clips its own content.
function overflowReport() {
  const root = document.documentElement;
  const problems = [];
  if (root.scrollWidth > root.clientWidth) problems.push(`page scrolls sideways: ${root.scrollWidth} > ${root.clientWidth}`);
  for (const node of document.body.querySelectorAll("*")) {
    const rect = node.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0 || node.closest("svg, title, option")) continue;
    const name = node.id ? `#${node.id}` : `${node.tagName.toLowerCase()}.${node.className}`;
    if (rect.left < -0.5 || rect.right > root.clientWidth + 0.5) problems.push(`${name} outside the viewport (${rect.left}..${rect.right})`);
    // Text drawn past a box with visible overflow still shows; a box that
    // clips (and a button) must hold all of it.
    const clips = getComputedStyle(node).overflowX !== "visible" || node.matches("button");
    if (clips && node.scrollWidth > node.clientWidth + 1 && node.clientWidth > 0 && !node.matches("select, input")) {
      problems.push(`${name} cuts its content (${node.scrollWidth} > ${node.clientWidth})`);
    }
  }
  const dialog = document.querySelector("main.dialog");
  if (dialog) {
    const outer = dialog.getBoundingClientRect();
    for (const node of dialog.querySelectorAll(".element, .device-choice *")) {
      const rect = node.getBoundingClientRect();
      if (rect.width === 0) continue;
      if (rect.left < outer.left - 0.5 || rect.right > outer.right + 0.5 || rect.bottom > outer.bottom + 0.5) {
        problems.push(`#${node.id || node.tagName} sticks out of the dialog`);
      }
    }
  }
  return problems;
}

const channels = (colour) => colour.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
const brightness = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

async function checkColours(page, mode, where) {
  const { background, text } = await page.evaluate(() => ({
    background: getComputedStyle(document.documentElement).backgroundColor,
    text: getComputedStyle(document.querySelector("h1, .title-bar")).color,
  }));
  const [br, bg, bb] = channels(background);
  const [tr, tg, tb] = channels(text);
  if (mode === "light") check(brightness([br, bg, bb]) > 180, `${where}: a light page (${background})`);
  if (mode === "dark") check(brightness([br, bg, bb]) < 40, `${where}: a dark page (${background})`);
  if (mode === "night") {
    check(br + bg + bb === 0, `${where}: black behind (${background})`);
    check(tr > 150 && tg < 60 && tb < 60, `${where}: red text (${text})`);
  }
}

// The leg of the last move starts where the axis reads 0s.
async function checkAxis(page, where) {
  await page.waitForFunction(() => document.querySelectorAll("#timeline rect.leg").length > 0);
  const { zero, legs, labels } = await page.evaluate(() => ({
    zero: [...document.querySelectorAll("#timeline text.axis")].filter((t) => t.textContent === "0s").map((t) => Number(t.getAttribute("x"))),
    legs: [...document.querySelectorAll("#timeline rect.leg")].map((r) => Number(r.getAttribute("x"))),
    labels: [...document.querySelectorAll("#timeline text.axis")].map((t) => t.textContent),
  }));
  equal(zero.length, 1, `${where}: one 0s mark on the axis (${labels.join(" ")})`);
  check(Math.abs(zero[0] - 2 - legs[0]) < 1, `${where}: 0s is where the move's first leg starts`);
  check(labels.every((label) => /^-?\d+s$/.test(label) && Math.abs(parseInt(label, 10)) <= 20),
    `${where}: the axis counts seconds around the move (${labels.join(" ")})`);
}

async function checkSetupPlaces(page, width, where) {
  const places = await page.evaluate(() => {
    const client = document.querySelector(".client").getBoundingClientRect();
    return [...document.querySelectorAll(".client > .element")].map((node) => {
      const rect = node.getBoundingClientRect();
      const style = getComputedStyle(node);
      return { id: node.id, position: style.position, left: rect.left - client.left, top: rect.top - client.top,
        bottom: rect.bottom - client.top, wantLeft: parseFloat(style.left), wantTop: parseFloat(style.top) };
    });
  });
  if (width >= 600) {
    const moved = places.filter((p) => p.position !== "absolute" || Math.abs(p.left - p.wantLeft) > 0.5 || Math.abs(p.top - p.wantTop) > 0.5);
    equal(moved.map((p) => p.id), [], `${where}: every element where the dialog puts it`);
  } else {
    const frames = places.filter((p) => p.id.startsWith("frame"));
    const stacked = frames.every((frame, index) => index === 0 || frame.top >= frames[index - 1].bottom);
    check(stacked && new Set(frames.map((f) => Math.round(f.left))).size === 1, `${where}: the frames in one column`);
  }
}

run("pages_layout", async (server, firstPage) => {
  const browser = firstPage.context().browser();
  await server.put("connected", { Connected: "True" });
  await server.put("move", { Position: "20060" });
  for (let polls = 0; polls < 2000 && (await fetch(`${server.origin}/api/v1/focuser/0/ismoving`).then((r) => r.json())).Value; polls += 1) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await server.put("connected", { Connected: "False" });
  let axisChecked = false;

  for (const width of widths) {
    for (const mode of modes) {
      const context = await browser.newContext({ viewport: { width, height: 900 }, colorScheme: mode === "dark" ? "dark" : "light" });
      const page = await context.newPage();
      page.setDefaultTimeout(20000);
      for (const [name, address] of [["control", "/"], ["setup", "/setup/v1/focuser/0/setup"]]) {
        const where = `${name} ${width}px ${mode}`;
        await page.goto(server.origin + address);
        if (mode === "night" && name === "control") {
          equal(await page.textContent("#nightToggle"), "Night mode: off", `${where}: night mode starts off`);
          await page.click("#nightToggle");
          await page.reload();
          equal(await page.getAttribute("#nightToggle", "aria-pressed"), "true", `${where}: night mode is kept across a reload`);
        }
        if (name === "control" && !axisChecked) {
          await checkAxis(page, where);
          axisChecked = true;
        }
        if (name === "control") await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
        if (name === "setup") await checkSetupPlaces(page, width, where);
        await checkColours(page, mode, where);
        equal(await page.evaluate(overflowReport), [], `${where}: nothing overflows or is cut off`);
        await page.screenshot({ path: artefactPath(`${name}-${width}-${mode}.png`), fullPage: true });
      }
      if (mode === "night") {
        // Switched off again on the setup page, it is off on the control page too.
        await page.click("#nightToggle");
        await page.goto(server.origin + "/");
        equal(await page.getAttribute("#nightToggle", "aria-pressed"), "false", `night mode off at ${width}px is kept`);
      }
      await context.close();
    }
  }
});
