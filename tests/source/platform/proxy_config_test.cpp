// Tests of the proxy configuration file rules: keys, repeated keys, values, ports and messages.
#include <gtest/gtest.h>

#include <string>

#include "component/oqa/text/conversion.h"
#include "platform_test_support.h"
#include "source/platform/proxy_config.h"

namespace zeph {
namespace {

using oqa::types::string_t;
using oqa::types::u16string_t;
using zeph::test::HasLine;
namespace rc = oqa::rc;

// Feeds literal texts to ProxyConfigImpl and compares the result code, the outputs and the trace
// with a table row. Parse is tested on whole files and GetValue on single lines; the other tests
// check that passwords stay out of the trace and that the object logs its creation and
// destruction. Each case has its own TestEnvironment, so a message logged for one row cannot
// satisfy another. Utf8Of turns the UTF-16 outputs back into bytes with the library's conversion,
// because the shared Utf8 helper replaces non-ASCII units with question marks.
std::string Utf8Of(const u16string_t& text) {
  oqa::types::string_t out;
  EXPECT_EQ(oqa::text::Utf16ToUtf8(text.view(), out), rc::kOk);
  return std::string(out.data(), out.size());
}

TEST(ProxyConfigTest, FileRules) {
  // In the row for port 65536 the digits 6, 5, 5, 3 give 6553; one more 6 would give 65536, above
  // the 16-bit maximum, so reading stops and 6553 is kept. A port that starts with no digit gives
  // 0, even after an earlier good port line.
  static const struct {
    const char* name;
    // A std::string and not a char pointer, because one row has a NUL byte inside its text.
    std::string text;
    oqa::result_t result;
    const char* server;
    std::uint16_t port;
    const char* username;
    const char* password;
    const char* line;  // a message expected after "zph: proxy: config: ", or null
  } cases[] = {
      {"host and port", "server=proxy.example\nport=3128\n", rc::kOk, "proxy.example", 3128, "", "",
       "Proxy config has been parsed successfully"},
      {"no final line feed", "server=proxy.example\nport=3128", rc::kOk, "proxy.example", 3128, "",
       "", nullptr},
      {"credentials", "server=h\nport=80\nusername=alice\npassword=s3cret", rc::kOk, "h", 80,
       "alice", "s3cret", nullptr},
      {"comments, empty lines, other keys",
       "# comment\n\n\n\nserver=h\n \nSERVER=other\nproxy=x\n#port=1\nport=8080\n\n", rc::kOk, "h",
       8080, "", "", nullptr},
      {"blank before key or '=' is ignored", "server=h\nport=81\n port=82\nport =83\nserver =x",
       rc::kOk, "h", 81, "", "", nullptr},
      {"blanks belong to the value", "server= h \nport=81\nusername= a b", rc::kOk, " h ", 81,
       " a b", "", nullptr},
      {"carriage returns stay in text values", "server=h\r\nport=3128\r\nusername=u\r\n", rc::kOk,
       "h\r", 3128, "u\r", "", nullptr},
      {"the last line of a key wins", "server=first\nport=1\nserver=second\nport=2", rc::kOk,
       "second", 2, "", "", nullptr},
      {"an empty later server empties it", "server=first\nport=1\nserver=", rc::kNotFound, "", 1,
       "", "", "Line <server=> has empty value"},
      {"a second '=' in the password", "server=h\nport=1\npassword=a=b", rc::kOk, "h", 1, "", "",
       "Invalid values count for line <password=****>"},
      {"a rejected later server empties it", "server=h\nport=1\nserver=a=b", rc::kNotFound, "", 1,
       "", "", "Invalid values count for line <server=a=b>"},
      {"a rejected later port keeps it", "server=h\nport=1\nport=2=3", rc::kOk, "h", 1, "", "",
       "Invalid values count for line <port=2=3>"},
      {"port with leading zero", "server=h\nport=08080", rc::kOk, "h", 8080, "", "", nullptr},
      {"port digits then text", "server=h\nport=80 proxy", rc::kOk, "h", 80, "", "", nullptr},
      {"highest port", "server=h\nport=65535", rc::kOk, "h", 65535, "", "", nullptr},
      {"a digit that would pass 65535 stops", "server=h\nport=65536", rc::kOk, "h", 6553, "", "",
       nullptr},
      {"port 0", "server=h\nport=0", rc::kNotFound, "h", 0, "", "",
       "Proxy config doesn't contains hostname or port"},
      {"port with a blank first", "server=h\nport= 80", rc::kNotFound, "h", 0, "", "",
       "Can't convert port string < 80> to dec"},
      {"empty port after a good one", "server=h\nport=80\nport=", rc::kNotFound, "h", 0, "", "",
       "Can't convert port string <> to dec"},
      {"letters after a good port", "server=h\nport=80\nport=x", rc::kNotFound, "h", 0, "", "",
       "Can't convert port string <x> to dec"},
      {"UTF-8 values", "server=pr\xc3\xb6xy\nport=1\nusername=\xf0\x9f\x98\x80", rc::kOk,
       "pr\xc3\xb6xy", 1, "\xf0\x9f\x98\x80", "", nullptr},
      {"value that is not UTF-8", "server=h\nport=1\nusername=ab\xff", rc::kOk, "h", 1, "", "",
       "Can't convert from UTF-8 to UTF-16 string <> with error 0x80000046"},
      {"a cut-off sequence", "server=h\xc3\nport=1", rc::kNotFound, "", 1, "", "",
       "Can't convert from UTF-8 to UTF-16 string <> with error 0x80000046"},
      {"only comments", "# nothing\n#server=h\n", rc::kNotFound, "", 0, "", "",
       "Proxy config doesn't contains hostname or port"},
      {"empty text", "", rc::kInvalidArgument, "", 0, "", "", nullptr},
      {"lines before a NUL byte", std::string("server=h\nport=2\n\0junk", 21), rc::kOk, "h", 2, "",
       "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::test::TestEnvironment env;
    ProxyConfigImpl config(&env.locator);
    // The outputs start with leftovers, and no row expects them back: Parse has to reset all four
    // even when it fails, as for the empty text.
    u16string_t server(u"stale"), username(u"stale"), password(u"stale");
    std::uint16_t port = 7;
    // The explicit size carries an embedded NUL into Parse. That row has 21 bytes: 9 and 7 for the
    // two lines, then the NUL and four letters, which the parser must not read as a further line.
    const string_t text(c.text.data(), c.text.size());
    // Success needs both a server that is not empty and a port other than 0. When one is missing
    // the result is kNotFound, but the other is still handed out: "server=h" with "port=0" gives h
    // and 0.
    EXPECT_EQ(config.Parse(text, &server, &port, &username, &password), c.result);
    EXPECT_EQ(Utf8Of(server), c.server);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(Utf8Of(username), c.username);
    EXPECT_EQ(Utf8Of(password), c.password);
    const auto lines = env.tracer.Lines();
    // Null means that the row makes no claim about messages, not that nothing was logged.
    if (c.line != nullptr) {
      EXPECT_TRUE(HasLine(lines, std::string("zph: proxy: config: ") + c.line));
    }
    // Empty text is refused before the message that announces the parsing.
    if (c.text.empty()) {
      EXPECT_FALSE(HasLine(lines, "Parsing proxy config"));
    }
  }
}

TEST(ProxyConfigTest, PasswordNeverReachesTheTrace) {
  // The risky lines are the rejected ones, since the error message quotes the line. For a server
  // the quote is complete, for a password the value is replaced by asterisks. The last text has a
  // good password but no server, so the whole parse fails.
  static const char* const texts[] = {
      "server=h\nport=1\npassword=hunter2=x\n",
      "server=h\nport=1\npassword=hunter2\npassword=hunter2==\n",
      "password=hunter2\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    oqa::test::TestEnvironment env;
    {
      // The inner block destroys the parser before the trace is read, so its destruction message
      // is searched as well.
      ProxyConfigImpl config(&env.locator);
      u16string_t server, username, password;
      std::uint16_t port = 0;
      config.Parse(string_t(text), &server, &port, &username, &password);
    }
    for (const std::string& line : env.tracer.Lines()) {
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
  }
}

// A line must hold exactly one '=' with a name before it. An empty value is accepted with a
// message, while a missing name, no '=' or two of them give kUnexpected.
TEST(ProxyConfigTest, ValueLines) {
  static const struct {
    const char* line;
    oqa::result_t result;
    const char* value;
    const char* message;
  } cases[] = {
      {"a=b", rc::kOk, "b", nullptr},
      {"a=", rc::kOk, "", "Line <a=> has empty value"},
      {"=b", rc::kUnexpected, "", "Line <=b> has empty name"},
      {"ab", rc::kUnexpected, "", "Invalid values count for line <ab>"},
      {"a==b", rc::kUnexpected, "", "Invalid values count for line <a==b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    oqa::test::TestEnvironment env;
    ProxyConfigImpl config(&env.locator);
    // A rejected line must also clear the output, so no row expects the old text.
    u16string_t value(u"stale");
    EXPECT_EQ(config.GetValue(oqa::types::string_view(c.line), &value), c.result);
    EXPECT_EQ(Utf8Of(value), c.value);
    if (c.message != nullptr) {
      EXPECT_TRUE(HasLine(env.tracer.Lines(), std::string("zph: proxy: config: ") + c.message));
    }
  }
}

TEST(ProxyConfigTest, LogsItsLifeAndNeedsAllocatorAndTracer) {
  oqa::test::TestEnvironment env;
  { ProxyConfigImpl config(&env.locator); }
  EXPECT_TRUE(HasLine(env.tracer.Lines(), "was created"));
  EXPECT_TRUE(HasLine(env.tracer.Lines(), "was destroyed"));
  // A constructor has no result code to return, so services that the locator cannot supply are
  // reported by an exception.
  oqa::test::TestLocator bare;
  EXPECT_THROW(ProxyConfigImpl config(&bare), oqa::GetInterfaceException);
}

}  // namespace
}  // namespace zeph
