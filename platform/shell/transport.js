// The page side of the bridge, the same on every host. The host runs it before every document
// of every window, with the call it appends: (origin, key, post), the pages' own origin, this
// run's key and the host's function that hands one text to the native side on a channel
// ("vesk" for the page, "vesk-internal" for the shell's own page scripts).
//
// A document of another origin (a page that ended up in a window by a link or a redirect) gets
// no transport at all. Every text posted carries the key in front, held here in the closure
// where no page script can read it: the host's own hook (a message handler, a bound function)
// is reachable from any document, and the native side drops whatever comes without the key.
//
// Messages for a page that has not set `receive` yet wait in order until it does; the shell's
// own page scripts reach the commands through __VESK_INTERNALS__, whose answers nobody reads,
// on a channel of their own so they never meet the page's ids.
(function (origin, key, post) {
  if (window.__VESK_IPC__ || window.location.origin !== origin) return;
  var send = function (channel, text) { post(channel, key + String(text)); };
  var receive = null, waiting = [];
  var transport = {
    postMessage: function (text) { send('vesk', text); },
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
        send('vesk-internal', JSON.stringify({ kind: 'invoke', id: 0, cmd: cmd, args: args || {} }));
      }
    })
  });
})
