// The contracts with the engine, the scanners and the tasks: every header stands alone and the
// record layouts and ids are the agreed ones.
#include <gtest/gtest.h>

#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/objects.h"
#include "modules/api/avengine/path_converter.h"
#include "modules/api/avengine/records.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "modules/api/universal_path.h"
#include "source/avs/avs_engine.h"
#include "source/avs/callbacks.h"
#include "source/avs/scanner.h"

namespace zeph::avs {
namespace {

// The table is checked at run time, so one run reports each value that differs, by name, where a
// static_assert would stop the build. Sizes and ids share one 64-bit column.
TEST(ContractsTest, RecordSizesAndIds) {
  static const struct {
    const char* name;
    std::uint64_t value;
    std::uint64_t expected;
  } cases[] = {
      {"scan I/O settings", sizeof(avengine::ScanIoSettings), 224},
      {"process settings", sizeof(avengine::ProcessSettings), 232},
      {"verdict info", sizeof(avengine::VerdictInfo), 104},
      {"engine information", sizeof(avengine::EngineInformation), 40},
      {"engine", avengine::IEngine::kIid, 0x54f4e512},
      {"I/O context", avengine::IIOContext::kIid, 0x514e8f50},
      {"cure memory context", avengine::ICureKernelMemoryContext::kIid, 0x96b4d56c},
      {"dispatcher", avengine::IPendingRequestDispatcher::kIid, 0xf295fef3},
      {"progress", startup_scanner::IProgressCallback::kIid, 0x1298b319},
      {"avs engine", IAvsEngine::kIid, 0xcccc8a37},
      {"stop", IStopScan::kIid, 0xb6d20236},
      {"scan callback", IObjectScanCallback::kIid, 0x3e82b30a},
      {"locator factory", IContextLocatorFactory::kIid, 0x70385c13},
      {"scanner", IScanner::kIid, 0x54374702},
      {"scanner factory", IScannerFactory::kIid, 0xe627f0fb},
  };
  // EXPECT lets the loop go on after a mismatch. A changed size or id breaks the agreement with
  // the other side, so the expected numbers must not simply be adjusted to follow the code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.expected);
  }
  // A default-constructed record must already carry its own size, because the receiver compares
  // that field before it accepts the record. 224 and 0x28, which is 40, equal the sizeof values in
  // the table.
  avengine::ScanIoSettings settings;
  EXPECT_EQ(settings.size, 224u);
  avengine::EngineInformation info;
  EXPECT_EQ(info.size, 0x28u);
}

// A context that nobody has filled in must report itself as unusable.
TEST(ContractsTest, ContextValidity) {
  ObjectProcessingContext context;
  EXPECT_FALSE(context.IsValid());
}

}  // namespace
}  // namespace zeph::avs
