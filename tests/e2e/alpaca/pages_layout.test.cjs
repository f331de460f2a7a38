// Both pages at a phone's width (390 px) and a desktop's (1280 px), in the
// light and dark system schemes and in night mode: no sideways scrolling,
// nothing cut off, the colours of the mode, the dialog's places kept at
// desktop width and one column on the phone; night mode switched with a real
// click and kept across a reload; the timeline's axis counting from the
// current move; every axis label whole inside the timeline; on the setup
// page the frames' captions inside their frames, type larger than a Windows
// dialog's on a desktop, a link back to the control page, and in night mode
// red check boxes and option buttons, every number box numeric with its label
// bound to it, the serial device under the COM port and above OK; the page
// refused while linked wrapped to the width and offering to disconnect; a
// disabled Halt that does not look like a live one; no request of any page
// answered with an error (an icon is served). Screenshots of every case are
// kept, at 1280 x 900 and 390 x 844.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { run, check, equal, artefactPath } = require("./browser_harness.cjs");
const { readPng } = require("./png_pixels.cjs");

// A long by-id name, as USB adapters have, must not widen the phone page.
const dev = fs.mkdtempSync(path.join(os.tmpdir(), "kavrel-fake-dev-"));
fs.mkdirSync(path.join(dev, "serial", "by-id"), { recursive: true });
fs.writeFileSync(path.join(dev, "ttyUSB0"), "");
fs.symlinkSync("../../ttyUSB0",
  path.join(dev, "serial", "by-id", "usb-FTDI_FT232R_USB_UART_A10KZ8Q3-if00-port0"));
process.env.KAVREL_DEVICE_DIR = dev;
process.on("exit", () => fs.rmSync(dev, { recursive: true, force: true }));

const viewports = [{ width: 390, height: 844 }, { width: 1280, height: 900 }];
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
    // A label is 2 px after its mark, or 2 px before it where it ends there.
    zero: [...document.querySelectorAll("#timeline text.axis")].filter((t) => t.textContent === "0s")
      .map((t) => Number(t.getAttribute("x")) + (t.getAttribute("text-anchor") === "end" ? 2 : -2)),
    legs: [...document.querySelectorAll("#timeline rect.leg")].map((r) => Number(r.getAttribute("x"))),
    labels: [...document.querySelectorAll("#timeline text.axis")].map((t) => t.textContent),
  }));
  equal(zero.length, 1, `${where}: one 0s mark on the axis (${labels.join(" ")})`);
  check(Math.abs(zero[0] - legs[0]) < 1, `${where}: 0s is where the move's first leg starts`);
  check(labels.every((label) => /^-?\d+s$/.test(label) && Math.abs(parseInt(label, 10)) <= 20),
    `${where}: the axis counts seconds around the move (${labels.join(" ")})`);
}

// Every label of the timeline's axis drawn whole inside the timeline.
async function checkAxisLabels(page, where) {
  const cut = await page.evaluate(() => {
    const outer = document.getElementById("timeline").getBoundingClientRect();
    return [...document.querySelectorAll("#timeline text.axis")]
      .map((text) => ({ text: text.textContent, rect: text.getBoundingClientRect() }))
      .filter(({ rect }) => rect.left < outer.left - 0.5 || rect.right > outer.right + 0.5)
      .map(({ text, rect }) => `${text} at ${Math.round(rect.left)}..${Math.round(rect.right)} of ${Math.round(outer.left)}..${Math.round(outer.right)}`);
  });
  equal(cut, [], `${where}: every axis label inside the timeline`);
}

// A move-less trace 30 s after the server started puts the window's last
// mark, 20s, on its right edge.
async function checkLastAxisLabel(browser, server, width) {
  const context = await browser.newContext({ viewport: { width, height: 900 } });
  const page = await context.newPage();
  await page.route("**/control/v1/trace?*", (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify({ Now: 30000000, Events: [] }) }));
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => [...document.querySelectorAll("#timeline text.axis")].some((t) => t.textContent === "20s"));
  await checkAxisLabels(page, `control ${width}px, a mark on the right edge`);
  await page.screenshot({ path: artefactPath(`control-${width}-axis-edge.png`) });
  await context.close();
}

async function checkSetupPlaces(page, width, where) {
  const places = await page.evaluate(() => {
    // The places are in the dialog's own pixels, drawn at the page's scale.
    const form = document.querySelector(".client");
    const scale = form.getBoundingClientRect().width / parseFloat(getComputedStyle(form).width);
    const client = document.querySelector(".client").getBoundingClientRect();
    return [...document.querySelectorAll(".client > .element")].map((node) => {
      const rect = node.getBoundingClientRect();
      const style = getComputedStyle(node);
      return { id: node.id, position: style.position, left: (rect.left - client.left) / scale, top: (rect.top - client.top) / scale,
        bottom: (rect.bottom - client.top) / scale, wantLeft: parseFloat(style.left), wantTop: parseFloat(style.top) };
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

// Each frame's caption inside the frame and clear of what the frame holds.
async function checkFrameCaptions(page, where) {
  const problems = await page.evaluate(() => {
    const found = [];
    for (const caption of document.querySelectorAll(".frame > .frame-caption")) {
      const frame = caption.parentElement;
      const outer = frame.getBoundingClientRect();
      const rect = caption.getBoundingClientRect();
      if (rect.left < outer.left || rect.right > outer.right - 1) {
        found.push(`"${caption.textContent}" at ${Math.round(rect.left)}..${Math.round(rect.right)} runs past #${frame.id} at ${Math.round(outer.left)}..${Math.round(outer.right)}`);
      }
      for (const inner of frame.querySelectorAll(":scope > .element")) {
        const box = inner.getBoundingClientRect();
        if (box.left < rect.right && rect.left < box.right && box.top < rect.bottom && rect.top < box.bottom) {
          found.push(`"${caption.textContent}" covers #${inner.id}`);
        }
      }
    }
    return found;
  });
  equal(problems, [], `${where}: every frame's caption inside its frame`);
}

// On a desktop the dialog's type is drawn larger than the 11 px of a Windows
// dialog: the height of a label's line of text as the screen shows it.
async function checkDesktopType(page, where) {
  const height = await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById("Label2"));
    return range.getBoundingClientRect().height;
  });
  check(height >= 15, `${where}: the dialog's text is drawn ${height.toFixed(1)} px high (at least 15)`);
}

// In night mode every check box and option button of the form, as the
// screen shows it, is red on black: no grey pixel, and some red ones.
async function checkNightChoices(page, where) {
  const boxes = await page.$$eval(".client input[type=checkbox], .client input[type=radio]", (nodes) => nodes.map((node) => `#${node.id}`));
  check(boxes.length >= 4, `${where}: the form has its check boxes and option buttons (${boxes.length})`);
  const wrong = [];
  for (const box of boxes) {
    const picture = readPng(await page.locator(box).screenshot());
    let grey = 0;
    let red = 0;
    for (let y = 0; y < picture.height; y += 1) {
      for (let x = 0; x < picture.width; x += 1) {
        const [r, g, b] = picture.pixel(x, y);
        if (Math.max(r, g, b) > 48 && Math.max(r, g, b) - Math.min(r, g, b) < 24) grey += 1;
        if (r > 120 && g < 50 && b < 50) red += 1;
      }
    }
    if (grey > 0 || red === 0) wrong.push(`${box}: ${grey} grey pixels, ${red} red`);
  }
  equal(wrong, [], `${where}: check boxes and option buttons red on black`);
}

// Every number box asks a phone for digits and has a label bound to it; the
// box that holds "Set New Position" is labelled so.
async function checkNumberBoxes(page, where) {
  const boxes = await page.$$eval(".client input.number-box", (nodes) => nodes.map((node) => ({
    id: node.id, inputmode: node.getAttribute("inputmode"),
    labels: [...node.labels].map((label) => label.textContent.trim()),
  })));
  check(boxes.length === 8, `${where}: the form has its eight number boxes (${boxes.length})`);
  equal(boxes.filter((box) => box.inputmode !== "numeric" || box.labels.length !== 1).map((box) => box.id), [],
    `${where}: every number box numeric, with one label`);
  equal(boxes.find((box) => box.id === "txtCurrentPosition").labels, ["Set New Position"],
    `${where}: the stored new position is labelled as such`);
}

// The serial device sits right under the COM port, clear of every other
// element, and above OK and Cancel.
async function checkDevicePlace(page, where) {
  const place = await page.evaluate(() => {
    const rect = (id) => document.getElementById(id).getBoundingClientRect();
    const device = rect("deviceChoice");
    const overlapping = [...document.querySelectorAll(".client > .element")]
      .filter((node) => node.id !== "deviceChoice" && node.getBoundingClientRect().width > 0)
      .filter((node) => {
        const other = node.getBoundingClientRect();
        return other.left < device.right - 0.5 && device.left < other.right - 0.5 &&
          other.top < device.bottom - 0.5 && device.top < other.bottom - 0.5;
      }).map((node) => node.id);
    return { gap: device.top - rect("lbPort").bottom, aboveOk: device.bottom <= rect("cmdOK").top, overlapping };
  });
  check(place.gap >= -0.5 && place.gap < 20, `${where}: the device right under the COM port (${place.gap.toFixed(1)} px)`);
  check(place.aboveOk, `${where}: the device above OK`);
  equal(place.overlapping, [], `${where}: the device covers no other element`);
}

// A Halt that cannot act has no red fill, and its border is dashed.
async function checkDisabledHalt(page, where) {
  const look = await page.evaluate(() => {
    const halt = document.getElementById("halt");
    const root = getComputedStyle(document.documentElement);
    const probe = document.createElement("div");
    probe.style.background = root.getPropertyValue("--halt");
    document.body.appendChild(probe);
    const fill = getComputedStyle(probe).backgroundColor;
    probe.remove();
    const style = getComputedStyle(halt);
    return { disabled: halt.disabled, background: style.backgroundColor, fill, border: style.borderTopStyle };
  });
  check(look.disabled, `${where}: Halt is disabled while disconnected`);
  check(look.background !== look.fill && look.border === "dashed",
    `${where}: a disabled Halt has no red fill (${look.background}, live ${look.fill}) and a dashed border`);
}

// The page refused while linked wraps to the width and offers the way out.
async function checkLinkedPage(page, width, where) {
  equal(await page.textContent("#message"), "You cannot change the driver's configuration while it is connected.",
    `${where}: the page says why`);
  const wide = await page.evaluate(() => document.querySelector("main.message").getBoundingClientRect().width);
  check(wide <= Math.min(width, 640), `${where}: the message is ${Math.round(wide)} px wide`);
  check(await page.isVisible("#disconnectAndEdit"), `${where}: it offers to disconnect and edit`);
}

// The setup page links back to the control page, and a click there opens it.
async function checkControlLink(page, where) {
  const link = page.locator("a#controlLink");
  equal([await link.getAttribute("href"), (await link.textContent()).trim(), await link.isVisible()], ["/", "Control page", true],
    `${where}: a link back to the control page`);
}

run("pages_layout", async (server, firstPage) => {
  const browser = firstPage.context().browser();
  // Every answer with an error status, the icon's among them.
  const failed = [];
  await server.put("connected", { Connected: "True" });
  await server.put("move", { Position: "20060" });
  for (let polls = 0; polls < 2000 && (await fetch(`${server.origin}/api/v1/focuser/0/ismoving`).then((r) => r.json())).Value; polls += 1) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await server.put("connected", { Connected: "False" });
  let axisChecked = false;

  for (const viewport of viewports) {
    const width = viewport.width;
    for (const mode of modes) {
      const context = await browser.newContext({ viewport, colorScheme: mode === "dark" ? "dark" : "light" });
      const page = await context.newPage();
      page.setDefaultTimeout(20000);
      page.on("response", (response) => {
        if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`);
      });
      for (const [name, address] of [["control", "/"], ["setup", "/setup/v1/focuser/0/setup"], ["linked", "/setup/v1/focuser/0/setup"]]) {
        const where = `${name} ${width}px ${mode}`;
        if (name === "linked") await server.put("connected", { Connected: "True" });
        const answer = await page.goto(server.origin + address);
        if (name === "linked") equal(answer.status(), 409, `${where}: refused while linked`);
        // The page names its icon, so no browser asks for /favicon.ico.
        const icon = await page.evaluate(async () => {
          const link = document.querySelector("link[rel=icon]");
          if (!link) return null;
          const reply = await fetch(link.href);
          return [reply.status, reply.headers.get("content-type")];
        });
        equal(icon, [200, "image/svg+xml"], `${where}: the page names its icon, which is served`);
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
        if (name === "control") await checkAxisLabels(page, where);
        if (name === "control") await checkDisabledHalt(page, where);
        if (name === "linked") await checkLinkedPage(page, width, where);
        if (name === "setup") {
          // The long by-id name picked: the longest line of what the port opens.
          await page.selectOption("#lbDevice", { index: 1 });
          check((await page.textContent("#deviceInEffect")).includes("usb-FTDI_FT232R_USB_UART_A10KZ8Q3-if00-port0 in runs"),
            `${where}: the pick shows at once what the port opens after OK`);
          await checkSetupPlaces(page, width, where);
          await checkFrameCaptions(page, where);
          await checkControlLink(page, where);
          if (width >= 600) await checkDesktopType(page, where);
          if (mode === "night") await checkNightChoices(page, where);
          await checkNumberBoxes(page, where);
          await checkDevicePlace(page, where);
        }
        await checkColours(page, mode, where);
        equal(await page.evaluate(overflowReport), [], `${where}: nothing overflows or is cut off`);
        await page.screenshot({ path: artefactPath(`${name}-${width}x${viewport.height}-${mode}.png`), fullPage: true });
        if (name === "linked") await server.put("connected", { Connected: "False" });
      }
      if (mode === "night") {
        // Switched off again on the setup page, it is off on the control page too.
        await page.click("#nightToggle");
        await page.goto(server.origin + "/");
        equal(await page.getAttribute("#nightToggle", "aria-pressed"), "false", `night mode off at ${width}px is kept`);
      }
      await context.close();
    }
    await checkLastAxisLabel(browser, server, width);
  }
  // The refusal while linked is the one error status asked for.
  equal(failed.filter((line) => !line.startsWith("409 ")), [], "no request of the pages was answered with an error");

  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(server.origin + "/setup/v1/focuser/0/setup");
  await page.click("a#controlLink");
  await page.waitForURL(`${server.origin}/`);
  equal(await page.textContent("h1"), "Kavrel focuser", "the setup page's link opens the control page");
  await page.close();
});
