// The control page in Chromium: connect, move, watch the position and the
// moving state, halt, and find the move on the timeline drawn from the wire.
"use strict";

const { run, check, equal, artefactPath } = require("./browser_harness.cjs");

run("control_page", async (server, page) => {
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
  check(true, "the page shows the driver disconnected");

  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "connected");
  await page.waitForFunction(() => document.getElementById("position").textContent === "1000");
  check(true, "connect shows the controller's position 1000");

  await page.fill("#target", "2000");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  check(true, "the move shows as moving");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  await page.waitForFunction(() => document.getElementById("position").textContent === "2000");
  check(true, "the move ends at 2000");

  await page.waitForSelector("#timeline rect.leg");
  const phases = await page.locator("#phases li").allTextContents();
  check(phases.some((text) => text.startsWith("leg to 2000") && text.includes("(stopped)")),
    `the timeline shows the leg to 2000 (${phases.join(" | ")})`);
  check((await page.locator("#timeline line.sent").count()) > 0, "frames sent are drawn");
  check((await page.locator("#timeline line.received").count()) > 0, "replies are drawn");

  // Halt while a move runs: the fake controller stops halfway.
  await page.fill("#target", "5000");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  await page.click("#halt");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  await page.waitForFunction(() => document.getElementById("position").textContent === "3500");
  check(true, "halt stops the move where the controller is");
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#phases li")].some((item) => item.textContent.includes("(halted)")));
  check(true, "the timeline shows the halted leg");
  equal(await page.textContent("#error"), "", "no error was shown");

  // An out-of-range move shows the driver's message.
  await page.fill("#target", "99999");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("error").textContent.includes("invalid"));
  check(true, "an invalid move shows the driver's error");

  await page.screenshot({ path: artefactPath("control-page.png"), fullPage: true });
  await page.click("#disconnect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
  check(true, "disconnect");
});
