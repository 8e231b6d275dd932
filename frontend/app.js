// Asks a few read-only native commands and shows what each answers.
(function () {
  "use strict";

  var probes = [
    ["offline_prep_supported", {}],
    ["get_platform", {}],
    ["get_theme", {}],
    ["get_all_keys", {}],
    ["offline_lab_list", {}]
  ];

  function row(name, text, failed) {
    var tr = document.createElement("tr");
    var cmd = document.createElement("td");
    var answer = document.createElement("td");
    cmd.textContent = name;
    answer.textContent = text;
    if (failed) answer.className = "failed";
    tr.appendChild(cmd);
    tr.appendChild(answer);
    document.getElementById("answers").appendChild(tr);
  }

  // The desktop door puts the command channel at window.velquor.invoke.
  var bridge = window.velquor && typeof window.velquor.invoke === "function" ? window.velquor : null;
  var channel = document.getElementById("channel");
  if (!bridge) {
    channel.textContent = "No command channel in this view: the page is not shown by the app's window.";
    return;
  }
  channel.textContent = "Answers from the native side:";
  probes.forEach(function (probe) {
    Promise.resolve()
      .then(function () { return bridge.invoke(probe[0], probe[1]); })
      .then(function (value) { row(probe[0], JSON.stringify(value), false); },
            function (error) { row(probe[0], String(error), true); });
  });
})();
