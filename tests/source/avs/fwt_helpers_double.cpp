// The system-critical object helpers as the scanners' library defines them, answering from the
// tests' script: a listed path is critical, and has a backup when it is listed as such.
#include "source/avs/scanner.h"
#include "verification_test_support.h"

namespace zeph::avs {

test::FwtScript& test::Fwt() {
  static FwtScript script;
  return script;
}

oqa::result_t fwt::IsFwtObject(oqa::IServiceLocator* locator, const char16_t* path, bool* flag) {
  if (!locator || !path || !*path) return oqa::rc::kInvalidArgument;
  *flag = false;
  ++test::Fwt().is_fwt_calls;
  if (oqa::Failed(test::Fwt().is_fwt_result)) return test::Fwt().is_fwt_result;
  *flag = test::Fwt().critical.count(path) != 0;
  return oqa::rc::kOk;
}

oqa::result_t fwt::FindBackup(oqa::IServiceLocator*, const char16_t* path, bool* flag) {
  *flag = test::Fwt().with_backup.count(path) != 0;
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
