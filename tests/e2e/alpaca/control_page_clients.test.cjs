// The control page with a client that vanished while connected: the page
// shows who holds the link, the setup page refused meanwhile says what to
// do, and "Disconnect all clients" frees the link only once it is confirmed.
"use strict";

const { run, check, equal } = require("./browser_harness.cjs");

run("control_page_clients", async (server, page) => {
  // Another program connected and went away without disconnecting.
  await server.put("connected", { Connected: "True", ClientID: "4242" });

  await page.goto(`${server.origin}/setup/v1/focuser/0/setup`);
  const advice = await page.textContent("#advice");
  check(advice.includes("1 client holds the link (ClientID 4242)") &&
    advice.includes("\"Disconnect all clients\" on the control page"),
  `the refused setup page says who holds the link and what to do (${advice})`);

  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.getElementById("clientCount").textContent === "1");
  equal(await page.textContent("#clientIds"), "(ClientID 4242)", "the page names the client");
  await page.click("#connect");
  await page.waitForFunction(() => document.getElementById("clientCount").textContent === "2");
  check((await page.textContent("#clientIds")).includes("this page"), "the page knows its own ClientID");

  // Declined: nothing is disconnected.
  let asked = "";
  page.once("dialog", (dialog) => {
    asked = dialog.message();
    dialog.dismiss();
  });
  await page.click("#disconnectAll");
  check(asked.startsWith("Disconnect all clients (2 now)?"), `the page asks first (${asked})`);
  const held = await (await fetch(`${server.origin}/management/v1/clients`)).json();
  equal(held.Value.ClientCount, 2, "a declined question disconnects no one");

  page.once("dialog", (dialog) => dialog.accept());
  await page.click("#disconnectAll");
  await page.waitForFunction(() => document.getElementById("linkState").textContent === "disconnected" &&
    document.getElementById("clientCount").textContent === "0");
  check(true, "confirmed, every client is disconnected");
  check(await page.isDisabled("#disconnectAll"), "with no client left the button is off");
  const vanished = await (await fetch(`${server.origin}/api/v1/focuser/0/connected?ClientID=4242`)).json();
  equal(vanished.Value, false, "the vanished client is disconnected too");
  equal(await page.textContent("#error"), "", "no error was shown");

  await page.goto(`${server.origin}/setup/v1/focuser/0/setup`);
  check(await page.isVisible("#setupForm"), "the setup page opens again");
});
