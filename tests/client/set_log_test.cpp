// The client's SetLog and the process-wide logger slot of the log layer.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "korvane.h"
#include "log/html_log.h"
#include "log/html_log_text.h"
#include "log/log.h"
#include "support/temp_dir.h"

namespace {

// This test runs in a process of its own and leaves the slot empty again.
TEST(DefaultLog, SetLogReplacesThePointerWithoutDestroyingTheDefaultLogger) {
  ASSERT_EQ(nullptr, g_pLog);
  const std::wstring name = L"korvane-default-" + std::to_wstring(::GetCurrentProcessId()) + L".html";
  CTempDir scratch;
  CreateDefaultLog(name.c_str());
  CHtmlLog* installed = static_cast<CHtmlLog*>(g_pLog);
  ASSERT_NE(nullptr, installed);
  CHtmlLog mine;
  mine.SetLogFile(scratch.Path(L"mine.html").c_str(), 0);
  IKorvane* client = CreateKorvane();
  client->SetLog(&mine);
  EXPECT_EQ(&mine, g_pLog);
  client->Release();
  // The replaced logger still works: it was not destroyed.
  installed->Waring("still here");
  const std::wstring path = installed->GetLogPath();
  const std::string content = ReadWholeFile(path);
  delete installed;
  ::DeleteFileW(path.c_str());
  g_pLog = nullptr;
  EXPECT_EQ(kWaringPrefix + "still here</div>", content.substr(HeaderLength(content)));
}

}  // namespace
