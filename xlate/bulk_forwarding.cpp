#include "xlate/bulk_forwarding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/files/text_file.h"
#include "wire/bounded_copy.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/reporter.h"
#include "wire/signal_activity_record.h"
#include "xlate/file_diagnostics.h"
#include "xlate/log_line.h"

static_assert(kMaxBulkTextSize <= 0xFFFF, "the character count is a u16");

namespace {

std::unique_ptr<std::uint8_t[]> NewBulkBlock() {
  // Value-initialised, so the record's unfilled bytes go out as zero.
  return std::make_unique<std::uint8_t[]>(kBulkBlockSize);
}

void WriteRecordHeader(std::uint8_t* block) {
  // 453 always: the record alone; Tavelo learns the text's size from the count.
  WriteMessageHeader(block, {C_MSG_ID_SIGNAL_ACTIVITY_RECORD, static_cast<std::uint16_t>(kSignalActivityRecordSize)});
}

}  // namespace

std::size_t ReadTextFile(std::string_view windowsPath, const std::string& root, IReporter& reporter,
                         std::uint8_t* dest, std::size_t capacity) {
  CTextFile file = CTextFile::OpenMapped(windowsPath, root, CTextFile::Mode::kRead);
  if (!file.IsOpen()) {
    reporter.Report("Failed to open file!!!!!!!!!!!!!!", kErrorPane);
    xlate::DiagnoseFileFailure("cannot open the signal-activity text file", windowsPath, root, file.Error());
    return 0;
  }

  char piece[kTextPieceSize];
  std::size_t count = 0;
  bool cut = false;
  while (file.Gets(piece, kTextPieceSize)) {
    // A zero byte ends the piece's text, as it ends a C string.
    const std::size_t pieceLength = strnlen(piece, kTextPieceSize - 1);
    const std::size_t room = capacity - count;
    if (pieceLength > room) {
      std::memcpy(dest + count, piece, room);
      count += room;
      cut = true;
      break;
    }
    std::memcpy(dest + count, piece, pieceLength);
    count += pieceLength;
  }

  if (cut) {
    // Text-mode reading stores CR LF as one byte, so the size on disk is the honest total.
    const unsigned long long total = file.SizeOnDisk().value_or(count);
    xlate::ReportLine(reporter, kErrorPane, "Signal activity text cut to %d of %llu bytes",
                      static_cast<int>(count), total);
  }
  file.Close();  // read only: nothing to lose when the close fails
  return count;
}

void ForwardSignalActivity(IRouterSideServices& services, const std::uint8_t* message,
                           std::size_t byteCount, std::uint32_t id, const char* logText) {
  std::unique_ptr<std::uint8_t[]> block = NewBulkBlock();

  // Only offsets 0..450 are taken, and of them only what was delivered; the rest reads zero.
  std::uint8_t copy[kRecordFixedBytes];
  CopyDelivered(copy, message, byteCount);

  xlate::ReportIdLine(services, kStatusPane, logText, id);

  WriteRecordHeader(block.get());
  std::memcpy(block.get() + kRecordBodyOffset, copy + kRecordBodyOffset, kRecordBodyBytes);

  // A path without a terminator ends at offset 450, the last byte taken.
  const char* path = reinterpret_cast<const char*>(copy + kRecordPathOffset);
  const std::string_view windowsPath(path, strnlen(path, kRecordFixedBytes - kRecordPathOffset));

  const std::size_t count = ReadTextFile(windowsPath, services.Root(), services,
                                         block.get() + kRecordTextOffset, kMaxBulkTextSize);
  StoreU16(block.get() + kRecordCountOffset, static_cast<std::uint16_t>(count));

  services.SendToPeer(block.get(), static_cast<std::int32_t>(kSignalActivityRecordSize + count));
}

void ForwardDama(IRouterSideServices& services, std::uint32_t id, const char* logText) {
  std::unique_ptr<std::uint8_t[]> block = NewBulkBlock();
  xlate::ReportIdLine(services, kStatusPane, logText, id);
  WriteRecordHeader(block.get());
  StoreU32(block.get() + kRecordBodyOffset, kDamaRecordWord);
  // Bytes 8..452, the character count among them, stay zero: no text follows.
  services.SendToPeer(block.get(), static_cast<std::int32_t>(kSignalActivityRecordSize));
}
