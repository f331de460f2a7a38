// The control page halts a move it did not start: another client holds the
// link and moves; the page, connected itself or not, shows the live position
// and who holds the link, offers Halt, and its Halt stops that move. Its
// actions carry the token the server issued; a PUT without it is refused.
"use strict";

const { run, check, equal } = require("./browser_harness.cjs");

run("control_page_halt", async (server, page) => {
  await server.put("connected", { Connected: "True", ClientID: "4242" });
  await server.put("move", { Position: "38000", ClientID: "4242" });

  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.getElementById("moving").textContent === "yes");
  check((await page.textContent("#linkState")).includes("another client holds the link"),
    "the page says another client holds the link");
  equal(await page.textContent("#clientIds"), "(ClientID 4242)", "the page names the client");
  const first = await page.textContent("#position");
  await page.waitForFunction((shown) => document.getElementById("position").textContent !== shown &&
    document.getElementById("position").textContent !== "–", first);
  check(true, `the position is live (${first}, then ${await page.textContent("#position")})`);
  check(!(await page.isDisabled("#halt")), "Halt is offered");
  check(await page.isDisabled("#move"), "Move is not: the page holds no link");

  const refused = await page.evaluate(async () => {
    const response = await fetch("/api/v1/focuser/0/halt", { method: "PUT", body: new URLSearchParams({ ClientID: "1" }) });
    return response.status;
  });
  equal(refused, 403, "a PUT from the page without its token is refused");
  const running = await (await fetch(`${server.origin}/api/v1/focuser/0/ismoving?ClientID=4242`)).json();
  equal(running.Value, true, "the refused halt stopped nothing");

  await page.click("#halt");
  await page.waitForFunction(() => document.getElementById("moving").textContent === "no");
  const halted = await (await fetch(`${server.origin}/api/v1/focuser/0/ismoving?ClientID=4242`)).json();
  equal(halted.Value, false, "the page's Halt stopped the other client's move");
  equal(await page.textContent("#moveError"), "", "no error was shown");
});
