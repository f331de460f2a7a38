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
  // The simulated controller starts at 20000 and runs 200 steps a second at
  // the default slow speed.
  await page.waitForFunction(() => document.getElementById("position").textContent === "20000");
  check(true, "connect shows the controller's position 20000");

  await page.fill("#target", "20300");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  check(true, "the move shows as moving");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  await page.waitForFunction(() => document.getElementById("position").textContent === "20300");
  check(true, "the move ends at 20300");

  await page.waitForSelector("#timeline rect.leg");
  const phases = await page.locator("#phases li").allTextContents();
  check(phases.some((text) => text.startsWith("leg to 20300") && text.includes("(stopped)")),
    `the timeline shows the leg to 20300 (${phases.join(" | ")})`);
  check((await page.locator("#timeline line.sent").count()) > 0, "frames sent are drawn");
  check((await page.locator("#timeline line.received").count()) > 0, "replies are drawn");

  // Halt while a long move runs: the focuser stops short of the target.
  await page.fill("#target", "30000");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  // The page keeps the start position during a move; the running leg on the
  // timeline tells when the focuser has been under way for a second.
  await page.waitForFunction(() => [...document.querySelectorAll("#phases li")].some((item) => {
    const running = /^leg to 30000, (\d+\.\d+) s \(running\)/.exec(item.textContent);
    return running && Number(running[1]) >= 1;
  }));
  check(true, "the timeline shows the running leg");
  await page.click("#halt");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  await page.waitForFunction(() => {
    const position = Number(document.getElementById("position").textContent);
    return position > 20300 && position < 30000;
  });
  check(true, "halt stops the move short of its target");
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
