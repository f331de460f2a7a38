// The control page in Chromium: connect, move, watch the position, the range,
// the moving state with the target and the time left, halt, see another
// client's move by its leg, find no position once disconnected, and find
// the move on the timeline drawn from the wire,
// with backlash and nudging switched on in the setup page first, so that the
// timeline shows both legs, the pause between them and the nudge correction.
"use strict";

const { run, check, equal, artefactPath } = require("./browser_harness.cjs");

run("control_page", async (server, page) => {
  await page.goto(`${server.origin}/setup/v1/focuser/0/setup`);
  await page.check("#checkBacklashEnable");
  await page.fill("#txtBacklashSteps", "100");
  await page.check("#checkNudgeEnable");
  await Promise.all([page.waitForNavigation(), page.click("#cmdOK")]);
  check((await page.textContent("#message")).startsWith("Saved"), "backlash and nudging saved");

  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
  check(true, "the page shows the driver disconnected");

  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "connected");
  // The simulated controller starts at 20000 and runs 200 steps a second at
  // the default slow speed.
  await page.waitForFunction(() => document.getElementById("position").textContent === "20000");
  check(true, "connect shows the controller's position 20000");
  equal(await page.textContent("#range"), "0 to 40000", "the range runs from 0 to Max Step");
  equal(await page.textContent("#moveProgress"), "", "no move, no progress");
  // Connections are counted per ClientID: a reloaded tab is still the client that connected.
  await page.reload();
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "connected");
  check(true, "a reload keeps the page's own connection");

  await page.fill("#target", "20300");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  check(true, "the move shows as moving");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  await page.waitForFunction(() => document.getElementById("position").textContent === "20300");
  check(true, "the move ends at 20300");

  // Outward against the final direction In: overshoot by 100, pause, return,
  // then the first nudge correction.
  await page.waitForFunction(() => document.querySelectorAll("#timeline rect.nudge").length > 0);
  const phases = await page.locator("#phases li").allTextContents();
  const kinds = phases.map((text) => text.split(/[ ,]/)[0]);
  equal(kinds.slice(0, 4), ["leg", "pause", "leg", "nudge"], "the phases of the move in order");
  check(phases[0].startsWith("leg to 20400") && phases[0].includes("(stopped)"),
    `the first leg overshoots to 20400 (${phases[0]})`);
  check(phases[2].startsWith("leg to 20300") && phases[2].includes("(stopped)"),
    `the second leg returns to 20300 (${phases[2]})`);
  check((await page.locator("#timeline rect.pause").count()) === 1, "the pause is drawn as a band");
  check((await page.locator("#timeline line.sent").count()) > 0, "frames sent are drawn");
  check((await page.locator("#timeline line.received").count()) > 0, "replies are drawn");

  // Halt while a long move runs: the focuser stops short of the target.
  await page.fill("#target", "30000");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  // The page keeps the start position during a move; the running first leg
  // (overshooting to 30100) on the
  // timeline tells when the focuser has been under way for a second.
  await page.waitForFunction(() => [...document.querySelectorAll("#phases li")].some((item) => {
    const running = /^leg to 30100, (\d+\.\d+) s \(running\)/.exec(item.textContent);
    return running && Number(running[1]) >= 1;
  }));
  check(true, "the timeline shows the running leg");
  // About 9700 steps left at 200 a second: some 48 s, read from the speed seen.
  await page.waitForFunction(() => /^to 30000, about \d+ s left$/.test(document.getElementById("moveProgress").textContent));
  const left = Number(/about (\d+) s/.exec(await page.textContent("#moveProgress"))[1]);
  check(left >= 30 && left <= 70, `the page shows the target and the time left (${left} s)`);
  await page.screenshot({ path: artefactPath("control-page-moving.png"), fullPage: true });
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
  equal(await page.textContent("#moveProgress"), "", "the progress goes with the move");

  // Another client's move: the page knows it by the leg on the wire.
  const stoppedAt = Number(await page.textContent("#position"));
  await server.put("move", { Position: String(stoppedAt - 3000) });
  await page.waitForFunction((target) => new RegExp(`^this leg to ${target}, `).test(
    document.getElementById("moveProgress").textContent), stoppedAt - 3000);
  check(true, "another client's move shows its leg's target");
  await page.click("#halt");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  for (const place of ["#linkError", "#moveError", "#error"]) {
    equal(await page.textContent(place), "", `no error was shown (${place})`);
  }

  // An out-of-range move shows the driver's message.
  await page.fill("#target", "99999");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moveError").textContent.includes("invalid"));
  check(true, "an invalid move shows the driver's error beside the move");

  await page.screenshot({ path: artefactPath("control-page.png"), fullPage: true });
  await page.click("#disconnect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected");
  check(true, "disconnect");
  equal([await page.textContent("#position"), await page.textContent("#range"), await page.textContent("#moveProgress")],
    ["–", "–", ""], "disconnected, no position, range or progress is left standing");
});
