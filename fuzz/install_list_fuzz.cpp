// Fuzz target: a downloaded install list loaded, compared against the install folder, saved and loaded again.
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "update/common/file_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string path = pomly_fuzz::DataFile("list.xml");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;

  update::FileChecker list;
  if (!list.Load(path)) return 0;
  for (const update::ListEntry& entry : list.Entries()) list.FindEntry(entry.Text(update::kElemName));
  std::unique_ptr<update::FileChecker> updates = list.BuildUpdateList(pomly_fuzz::DataFile("install"));
  if (updates != nullptr) {
    updates->SetPath(pomly_fuzz::DataFile("updates.xml"));
    updates->Save();
    update::FileChecker again;
    again.Load(updates->Path());
  }
  return 0;
}
