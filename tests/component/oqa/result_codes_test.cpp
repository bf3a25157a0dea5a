// Result-code texts and the errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "component/oqa/rtl/result.h"

namespace oqa {
namespace {

// Checks the texts found for result codes, the mapping of errno values to such codes, and how a
// code splits into failure bit and facility. R turns a bit pattern into a result_t so that the
// tables can be written in hex. GetResultCodeName and GetSystemResultCodeName each know one table,
// GetResultCodeText finds codes of both, and GetComponentResultCodeText also knows outside
// facilities.
constexpr result_t R(std::uint32_t v) { return static_cast<result_t>(v); }

TEST(ResultCodeTextTest, LooksUpWholeCodesByFacility) {
  // The whole code counts, bit 31 included: 0x00000001 is "False" while 0x80000001 is "Interface
  // not supported". Neighbours such as 0x80010109 and 0x8001010a pin where a run of texts stops.
  static const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {0x00000000, "No error"},
      {0x00000001, "False"},
      {0x80000000, "Unknown result code"},
      {0x80000001, "Interface not supported"},
      {0x80000048, "Unknown result code"},  // gaps are real
      {0x80000067, "Already done"},
      {0x80000152, "Exception with successful result code"},
      {0x80000313, "DateTime syntax error"},
      {0x00000041, "Unknown result code"},  // facility 0 without bit 31 has no text
      {0x80010102, "File not found"},
      {0x80010109, "Invalid path name"},
      {0x8001010a, "Unknown result code"},
      {0x80010117, "System image bad format"},
      {0x80010118, "Not a regular file"},
      {0x80010119, "Object changed since it was scanned"},
      {0x8001011a, "Unknown result code"},
      {0x80060003, "Unknown result code"},
      {0xa6410001, "Unknown result code"},  // outside facilities are not the framework's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(std::string(GetResultCodeText(R(c.code)).view()), c.text);
  }
}

TEST(ResultCodeTextTest, TableLookupsAnswerUnknownOutsideTheirTable) {
  EXPECT_EQ(GetResultCodeName(R(0x80010102)).view(), "Unknown result code");
  EXPECT_EQ(GetSystemResultCodeName(R(0x80000001)).view(), "Unknown result code");
  EXPECT_EQ(GetSystemResultCodeName(R(0x80010105)).view(), "Already exists");
  EXPECT_EQ(GetResultCodeName(R(0x80060003)).view(), "Unknown result code");
  EXPECT_EQ(GetSystemResultCodeName(R(0x80060003)).view(), "Unknown result code");
}

TEST(ResultCodeTextTest, ComponentLookupKnowsOutsideFacilities) {
  // An unlisted code in a known outside facility, such as 0xa6410000, gives the empty text, while
  // the unknown facility of 0xa6450001 falls back to "Unknown result code".
  static const struct {
    std::uint32_t code;
    const char* text;  // null: the empty text
  } cases[] = {
      {0x26410001, "Request accepted"},
      {0xa6410001, "Task is pending removal"},
      {0xa6410006, "Unkonwn task type"},
      {0xa6410000, nullptr},
      {0xa6420002, "Unknown time"},
      {0xa6430004, "Wrong settings revision"},
      {0x26440001, "Service is not alive (but may be under construction or destruction)"},
      {0xa6440017, "Service is not alive (but may be under construction or destruction)"},
      {0xa644000f, nullptr},
      {0xa644002f, nullptr},
      {0xa6440037, "Attempt to delete locked service"},
      {0xa6460201, "Failed to create process to host a service or a task"},
      {0xa6450001, "Unknown result code"},
      {0x80000041, "Out of memory"},
      {0x80010102, "File not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    const ResultText t = GetComponentResultCodeText(R(c.code));
    if (c.text == nullptr) {
      // Compares the pointer itself, because a null view and a view of "" would be equal.
      EXPECT_EQ(t.data, nullptr);
      EXPECT_EQ(t.length, 0u);
    } else {
      EXPECT_EQ(std::string(t.view()), c.text);
    }
  }
}

TEST(ResultFromErrnoTest, MapsTheTable) {
  // Errors without a code of their own keep their number in the low 16 bits under 0x80060000, so
  // 255 (0xff) becomes 0x800600ff. The last that fits is 65535; 65536 and negative numbers all
  // share 0x80010100.
  static const struct {
    int error;
    std::uint32_t result;
  } cases[] = {
      {0, 0},
      {EPERM, 0x80000045},
      {EACCES, 0x80000045},
      {ENOENT, 0x80010102},
      {EIO, 0x80000059},
      {ENOEXEC, 0x80010117},
      {EBADF, 0x80010101},
      {ENOMEM, 0x80000041},
      {EBUSY, 0x8000004f},
      {ETXTBSY, 0x8000004f},
      {EEXIST, 0x80010105},
      {ENOTDIR, 0x80010103},
      {EINVAL, 0x80000046},
      {EFBIG, 0x80000078},
      {ENOSPC, 0x80000062},
      {ENAMETOOLONG, 0x8000005c},
      {ELOOP, 0x8000006a},
      {EOVERFLOW, 0x80000044},
      {3, 0x80060003},
      {255, 0x800600ff},
      {65535, 0x8006ffff},
      {65536, 0x80010100},
      {-1, 0x80010100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(static_cast<std::uint32_t>(ResultFromErrno(c.error)), c.result);
  }
}

TEST(ResultTest, FailureIsDecidedBySign) {
  EXPECT_FALSE(Failed(0));
  EXPECT_FALSE(Failed(1));
  EXPECT_FALSE(Failed(R(0x26410001)));
  EXPECT_TRUE(Failed(rc::kNotFound));
  // The upper half of the code is 0xa644; dropping the failure bit leaves 0x2644, so successes and
  // failures of one source share a facility.
  EXPECT_EQ(Facility(R(0xa6440001)), 0x2644u);
}

}  // namespace
}  // namespace oqa
