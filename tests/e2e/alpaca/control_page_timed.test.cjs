// The control page on a controller without absolute positioning: it moves by
// steps, shows no position, and the timeline draws the timed pulse that the
// driver ends with FQ. The server's answers come late, the trace's later than
// the page's poll interval, as on a slow network.
"use strict";

const { run, check, equal, artefactPath, delayAnswers } = require("./browser_harness.cjs");

run("control_page_timed", async (server, page) => {
  await delayAnswers(page, "**/api/v1/focuser/0/**", 100);
  await delayAnswers(page, "**/control/v1/trace?*", 700);
  await page.goto(`${server.origin}/`);
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "connected");
  await page.waitForFunction(() => document.getElementById("targetLabel").textContent === "Move by steps");
  check(true, "a timed controller is moved by steps");
  // The note follows the label after one more request of the refresh.
  await page.waitForFunction(() => document.getElementById("positionNote").textContent.includes("no position"));
  check(true, "no position is shown");

  await page.fill("#target", "-600");
  await page.click("#move");
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#phases li")].some((item) => /^pulse in, .* \(ended\)$/.test(item.textContent)));
  check(true, "the timeline shows the inward pulse ended by FQ");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  for (const place of ["#linkError", "#moveError", "#error"]) {
    equal(await page.textContent(place), "", `no error was shown (${place})`);
  }
  check((await page.locator("#timeline rect.pulse").count()) === 1, "the pulse is drawn as a band");
  // FQ is the last frame of the move: the page has drawn the whole wire, each frame once.
  const wire = await (await fetch(`${server.origin}/control/v1/trace?since=0`)).json();
  equal(await page.locator("#timeline line.sent, #timeline line.received").count(), wire.Events.length,
    "every frame on the wire is drawn once");

  // Beyond MaxIncrement the driver's own error shows.
  await page.fill("#target", "10001");
  await page.click("#move");
  await page.waitForFunction(() => document.getElementById("moveError").textContent.includes("MaxIncrement"));
  check(true, "a move beyond MaxIncrement shows the driver's error");
  await page.screenshot({ path: artefactPath("control-page-timed.png"), fullPage: true });
}, "timed");
