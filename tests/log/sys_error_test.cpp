/*
 * Checks an exception that joins a caller's description, a line feed and the system's text for an
 * error code. The expected system text is asked for at run time through SystemText, so the tests
 * don't depend on the system's language. Later tests destroy, assign, move and throw such
 * exceptions and check that the text survives.
 */
#include "util/platform.h"

#include "log/sys_error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The system's own text for `code`, looked up without the exception.
std::string SystemText(DWORD code) {
  char text[1024] = {};
  // FormatMessageA returns 0 when it finds no text, which makes the result an empty string.
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
  return std::string(text, length);
}

// A code with the customer bit set: the system has no text for it.
constexpr DWORD kCodeWithoutText = 0xE0001234;

TEST(SysErrorException, CarriesTheSystemsTextForTheCode) {
  const CSysErrorException error("opening settings", ERROR_FILE_NOT_FOUND);
  const std::string expected = SystemText(ERROR_FILE_NOT_FOUND);
  // An empty text would leave nothing to tell a found message from a lost one.
  ASSERT_FALSE(expected.empty());
  EXPECT_STREQ("opening settings", error.what());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error.GetCode());
  // Must stop the test on null: the next line compares a std::string with this pointer.
  ASSERT_NE(nullptr, error.GetSystemMessage());
  EXPECT_EQ(expected, error.GetSystemMessage());
  EXPECT_EQ("opening settings\n" + expected, error.GetText());
}

TEST(SysErrorException, CodeWithoutTextGivesNullMessageAndTheDescriptionWithALineFeed) {
  // The test rests on the system having no text for this code, so that is confirmed first.
  ASSERT_EQ("", SystemText(kCodeWithoutText));
  const CSysErrorException error("no text", kCodeWithoutText);
  EXPECT_EQ(nullptr, error.GetSystemMessage());
  EXPECT_EQ("no text\n", error.GetText());
  EXPECT_STREQ("no text", error.what());
}

TEST(SysErrorException, GetLastErrorTextReadsTheErrorFirst) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  // There is no description here, so the text begins with the line feed.
  EXPECT_EQ("\n" + SystemText(ERROR_ACCESS_DENIED), GetLastErrorText());
  ::SetLastError(ERROR_SUCCESS);
  const std::string success = GetLastErrorText();
  EXPECT_EQ("\n" + SystemText(ERROR_SUCCESS), success);
  EXPECT_GT(success.size(), 1u) << "code 0 has a text of its own";
}

// A copy owns a block of its own: the copies' texts outlive each other, and
// neither frees the other's block.
TEST(SysErrorException, CopiesOwnTheirOwnMessageBlock) {
  const std::string expected = "copied\n" + SystemText(ERROR_FILE_NOT_FOUND);
  // On the heap, so that it can be destroyed while its copies are still in use.
  auto* original = new CSysErrorException("copied", ERROR_FILE_NOT_FOUND);
  CSysErrorException copy(*original);
  EXPECT_NE(original->GetSystemMessage(), copy.GetSystemMessage());
  // Starts with a code that has no message, so the assignment must replace the description, the
  // code and a null message.
  CSysErrorException assigned("other", kCodeWithoutText);
  assigned = copy;
  EXPECT_NE(copy.GetSystemMessage(), assigned.GetSystemMessage());
  delete original;
  EXPECT_EQ(expected, copy.GetText());
  EXPECT_EQ(expected, assigned.GetText());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), assigned.GetCode());

  // Afterwards `copy` is read once more: its message pointer must be null, or two objects would
  // hold the same block.
  CSysErrorException moved(std::move(copy));
  EXPECT_EQ(expected, moved.GetText());
  EXPECT_EQ(nullptr, copy.GetSystemMessage()) << "the block moved, it was not shared";
}

TEST(SysErrorException, ThrownByValueAndCaughtByValue) {
  const std::string expected = "thrown\n" + SystemText(ERROR_PATH_NOT_FOUND);
  try {
    CSysErrorException local("thrown", ERROR_PATH_NOT_FOUND);
    throw local;  // copied into the exception object; `local` dies here
  } catch (const CSysErrorException& caught) {
    EXPECT_EQ(expected, caught.GetText());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), caught.GetCode());
  }
  // Caught through the base class, what() still gives the description alone, without the system's
  // text.
  try {
    throw CSysErrorException("as std::exception", ERROR_PATH_NOT_FOUND);
  } catch (const std::exception& caught) {
    EXPECT_STREQ("as std::exception", caught.what());
  }
}

}  // namespace
