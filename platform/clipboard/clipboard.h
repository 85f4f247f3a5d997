// The system clipboard and the movable memory blocks its data lives in. The shapes are the
// Windows calls' own (a format is a 32-bit id, data is a handle to a global memory block),
// so the Windows adapter is a pass-through and the paste reads like what it drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::platform {

// A movable global memory block (HGLOBAL); 0 is none.
using MemoryBlock = uint64_t;

// Clipboard formats the program names.
inline constexpr uint32_t kCfUnicodeText = 13;

// Formats whose data is a GDI handle (bitmap, metafile, palette and their display forms), not
// global memory: they cannot be sized, locked or copied.
inline bool is_handle_format(uint32_t format) {
  switch (format) {
    case 2: case 3: case 9: case 14: case 128: case 130: case 131: case 142: return true;
    default: return false;
  }
}

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // OpenClipboard with no owner window: false while another party holds it.
  virtual bool open() = 0;
  // CloseClipboard.
  virtual bool close() = 0;
  // EmptyClipboard: only for the party that opened it.
  virtual bool empty() = 0;
  // EnumClipboardFormats: the format after `format` (0 starts), 0 after the last.
  virtual uint32_t enumerate_formats(uint32_t format) = 0;
  // GetClipboardData: the format's block, 0 when there is none.
  virtual MemoryBlock get_data(uint32_t format) = 0;
  // SetClipboardData: on success the clipboard owns the block; 0 on failure (the caller
  // still owns it).
  virtual MemoryBlock set_data(uint32_t format, MemoryBlock block) = 0;
  // GetClipboardSequenceNumber.
  virtual uint32_t sequence_number() = 0;
  // RegisterClipboardFormatW: the same name always gives the same id; 0 on failure.
  virtual uint32_t register_format(const std::u16string& name) = 0;

  // GlobalAlloc with GMEM_MOVEABLE; 0 on failure.
  virtual MemoryBlock allocate(size_t bytes) = 0;
  // GlobalLock: the block's bytes, null on failure.
  virtual void* lock(MemoryBlock block) = 0;
  // GlobalUnlock.
  virtual void unlock(MemoryBlock block) = 0;
  // GlobalSize: 0 for a block that is not memory.
  virtual size_t size(MemoryBlock block) = 0;
  // GlobalFree.
  virtual void free(MemoryBlock block) = 0;
};

}  // namespace vesk::platform
