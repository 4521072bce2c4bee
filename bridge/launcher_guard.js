// Scope guard: the root of the platform's host is the launcher of the whole
// platform, and pages of other applications on the same host sometimes send
// the window there. Landing on the launcher of the window's own origin sends
// the window back to its start address, so a window keeps showing its panel.
(function () {
  if (window.__OX_SCOPE_GUARD__) return;
  window.__OX_SCOPE_GUARD__ = true;

  // Query keys of sign-in and hand-off routes, which must be left alone.
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "orvex_sso", "signin", "login", "ticket"];
  var LAUNCHER_ENTRIES = ["", "/", "/index.html", "/index.htm", "/home"];
  // A browser panel may show any address, so its windows are never sent back.
  var BROWSER_PANEL = "/app/browser";
  var BOUNCE_KEY = "orvex.scope.bounce";
  var BOUNCE_LIMIT = 3;
  var BOUNCE_WINDOW_MS = 15000;
  var ADDRESS_BOUNCE_LIMIT = 2;

  function parse(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  function isLauncherEntry(p) {
    return LAUNCHER_ENTRIES.indexOf(p) !== -1;
  }

  function hasKeptParam(url) {
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (url.searchParams.has(KEEP_PARAMS[i])) return true;
    }
    return false;
  }

  function scopeTarget(startStr, hereStr, refStr) {
    var start = parse(startStr);
    var here = parse(hereStr);
    if (!start || !here) return "";
    if (start.origin !== here.origin) return "";
    var panel = /^\/app\/([^\/]+)/.exec(start.pathname);
    if (!panel) return "";
    var own = "/app/" + panel[1];
    if (own === BROWSER_PANEL) return "";
    var p = here.pathname;
    if (p === own || p.indexOf(own + "/") === 0) return "";
    if (hasKeptParam(here)) return "";
    if (isLauncherEntry(p)) return start.href;
    if (refStr) {
      var ref = parse(refStr);
      if (ref && ref.origin === start.origin && isLauncherEntry(ref.pathname)) return start.href;
    }
    return "";
  }

  window.__oxScopeTarget = scopeTarget;

  // Without session storage the count travels in the address instead.
  function returnCountedInAddress(here, target) {
    var found = /[?&]oxb=(\d+)/.exec(here);
    var seen = found ? Number(found[1]) | 0 : 0;
    if (seen >= ADDRESS_BOUNCE_LIMIT) return;
    try {
      var next = new URL(target);
      next.searchParams.set("oxb", String(seen + 1));
      location.replace(next.href);
    } catch (e) {
      // Nothing to do: the window stays where it is.
    }
  }

  function returnsSoFar() {
    var n = 0;
    var stored = sessionStorage.getItem(BOUNCE_KEY);
    if (stored) {
      var record = JSON.parse(stored);
      if (record && typeof record.t === "number" && Date.now() - record.t < BOUNCE_WINDOW_MS &&
          typeof record.n === "number") {
        n = record.n | 0;
      }
    }
    return n;
  }

  function guard() {
    if (window.top !== window) return;
    var start = window.__OX_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = window.location.href;
    var ref = "";
    try {
      ref = String(document.referrer || "");
    } catch (e) {
      ref = "";
    }
    var target = scopeTarget(start, here, ref);
    if (!target) return;
    var n;
    try {
      n = returnsSoFar();
      if (n >= BOUNCE_LIMIT) return;
      sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({n: n + 1, t: Date.now()}));
    } catch (e) {
      returnCountedInAddress(here, target);
      return;
    }
    location.replace(target);
  }

  try {
    guard();
  } catch (e) {
    // The guard never breaks a page.
  }
})();
