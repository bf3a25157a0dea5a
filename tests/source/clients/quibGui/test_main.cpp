// The interface module's tests. The application object is made by the first case that needs it,
// so that listing the cases and the cases that run before it need no screen.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
