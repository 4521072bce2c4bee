// Speech relay: panel pages post orvex.tts.* messages to their parent frame,
// which in a top-level desktop window is the window itself. Answering here lets
// the page use the system's speech; a page that gets no pong keeps its own.
(function () {
  if (window.__ORVEX_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__ORVEX_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__ORVEX_DESKTOP__ = true;

  var PLATFORM_DOMAIN = "@ORVEX_PLATFORM_DOMAIN@";
  var MAX_TEXT = 400;
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return host === PLATFORM_DOMAIN || host.endsWith("." + PLATFORM_DOMAIN) ||
        host === "localhost" || host === "127.0.0.1";
  }

  function invoke(cmd, args) {
    var shell = window.__ORVEX_SHELL__;
    if (!shell || typeof shell.invoke !== "function") return null;
    try {
      return shell.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  // The answers of tts_speak and tts_stop are not used. A rejection of theirs
  // (say "no tts backend") is let go here, so that it neither reaches the
  // console nor fires the page's unhandledrejection.
  function invokeIgnoringAnswer(cmd, args) {
    var pending = invoke(cmd, args);
    if (!pending || typeof pending.then !== "function") return;
    try {
      pending.then(null, function () {});
    } catch (e) {
      // A page's own replacement of then() may throw; there is nothing to let go.
    }
  }

  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var pending = invoke("tts_available", {});
    if (!pending || typeof pending.then !== "function") {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(pending).then(function (answer) {
      nativeTtsAvailable = !!answer;
      return nativeTtsAvailable;
    }, function () {
      nativeTtsAvailable = false;
      return false;
    });
  }

  function speak(data) {
    var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
    var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
    probeNativeTts().then(function (available) {
      if (available) invokeIgnoringAnswer("tts_speak", {text: text, lang: lang, rate: rate});
    });
  }

  function answerPing(ev) {
    probeNativeTts().then(function (available) {
      if (!available) return;
      try {
        var target = ev.source || window;
        target.postMessage({type: "orvex.tts.pong"}, ev.origin === "null" ? "*" : ev.origin);
      } catch (e) {
        // A closed or foreign source cannot be answered; the page keeps its own speech.
      }
    });
  }

  window.addEventListener("message", function (ev) {
    var data = ev.data;
    if (!data || typeof data.type !== "string" || data.type.indexOf("orvex.tts.") !== 0) return;
    if (!isTrustedOrigin(ev.origin)) return;
    if (data.type === "orvex.tts.speak") {
      speak(data);
    } else if (data.type === "orvex.tts.stop") {
      if (nativeTtsAvailable) invokeIgnoringAnswer("tts_stop", {});
    } else if (data.type === "orvex.tts.ping") {
      answerPing(ev);
    }
  });
})();
