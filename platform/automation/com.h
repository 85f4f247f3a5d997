// COM's per-thread initialisation, as the UI Automation readers need it: each reader enters
// the multithreaded apartment on its own thread and leaves it again only when its own entry
// succeeded.
#pragma once

namespace vesk::platform {

// What CoInitializeEx(nullptr, COINIT_MULTITHREADED) answers on the calling thread.
enum class ComInit {
  ok,                   // S_OK: the thread entered the apartment
  already_initialized,  // S_FALSE: it was in it already (this still takes a reference)
  changed_mode,         // RPC_E_CHANGED_MODE: the thread is in another apartment
  failed,               // any other failure
};

// Whether the entry took a reference that a CoUninitialize must give back.
inline bool com_entered(ComInit init) { return init == ComInit::ok || init == ComInit::already_initialized; }

class Com {
 public:
  virtual ~Com() = default;
  // CoInitializeEx for the multithreaded apartment, on the calling thread.
  virtual ComInit initialize_multithreaded() = 0;
  // CoUninitialize on the calling thread; called once for each entry that `com_entered`.
  virtual void uninitialize() = 0;
};

}  // namespace vesk::platform
