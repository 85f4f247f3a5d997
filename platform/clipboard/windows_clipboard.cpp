#include <windows.h>

#include "platform/clipboard/system_clipboard.h"

namespace vesk::platform {
namespace {

HGLOBAL global(MemoryBlock block) { return reinterpret_cast<HGLOBAL>(uintptr_t(block)); }
MemoryBlock block_of(HANDLE handle) { return MemoryBlock(reinterpret_cast<uintptr_t>(handle)); }

// The system's clipboard, opened with no owner window: the data set is never rendered late,
// so no window of ours has to answer for it, and the clipboard is tied to the thread that
// opened it until that thread closes it. The system's documentation warns that data set after
// emptying a clipboard opened so is refused; the contract table's rows that write and read back
// are the check that this system takes it.
class WindowsClipboard final : public Clipboard {
 public:
  bool open() override { return OpenClipboard(nullptr) != 0; }
  bool close() override { return CloseClipboard() != 0; }
  bool empty() override { return EmptyClipboard() != 0; }
  uint32_t enumerate_formats(uint32_t format) override { return EnumClipboardFormats(format); }
  MemoryBlock get_data(uint32_t format) override { return block_of(GetClipboardData(format)); }
  MemoryBlock set_data(uint32_t format, MemoryBlock block) override {
    return block_of(SetClipboardData(format, global(block)));
  }
  uint32_t sequence_number() override { return GetClipboardSequenceNumber(); }
  uint32_t register_format(const std::u16string& name) override {
    return RegisterClipboardFormatW(reinterpret_cast<const wchar_t*>(name.c_str()));
  }

  MemoryBlock allocate(size_t bytes) override { return block_of(GlobalAlloc(GMEM_MOVEABLE, bytes)); }
  void* lock(MemoryBlock block) override { return GlobalLock(global(block)); }
  void unlock(MemoryBlock block) override { GlobalUnlock(global(block)); }
  size_t size(MemoryBlock block) override { return GlobalSize(global(block)); }
  void free(MemoryBlock block) override { GlobalFree(global(block)); }
};

}  // namespace

std::shared_ptr<Clipboard> make_system_clipboard(Clock&) { return std::make_shared<WindowsClipboard>(); }

}  // namespace vesk::platform
