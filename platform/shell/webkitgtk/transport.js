// The page side of the bridge, injected first into every page. Messages for a page that has not
// set `receive` yet wait in order until it does; the shell's own page scripts reach the commands
// through __VESK_INTERNALS__, whose answers nobody reads, on a channel of their own so they
// never meet the page's ids.
(function () {
  if (window.__VESK_IPC__) return;
  var handlers = window.webkit.messageHandlers;
  var receive = null, waiting = [];
  var transport = {
    postMessage: function (text) { handlers.vesk.postMessage(String(text)); },
    get receive() { return receive; },
    set receive(fn) {
      receive = typeof fn === 'function' ? fn : null;
      while (receive && waiting.length) receive(waiting.shift());
    }
  };
  Object.defineProperty(transport, '__take', {
    value: function (text) { if (receive) receive(text); else waiting.push(text); }
  });
  Object.defineProperty(window, '__VESK_IPC__', { value: transport });
  Object.defineProperty(window, '__VESK_INTERNALS__', {
    value: Object.freeze({
      invoke: function (cmd, args) {
        handlers['vesk-internal'].postMessage(JSON.stringify({ kind: 'invoke', id: 0, cmd: cmd, args: args || {} }));
      }
    })
  });
})();
