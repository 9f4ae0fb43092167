// This process out of descriptors for as long as the object lives: the soft limit is lowered to just past the
// highest descriptor open, and the free numbers below it are taken, so the next socket or file fails with EMFILE.
// Made and ended on one thread; what runs meanwhile must not need a descriptor the test does not expect it to.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pomly_test {

class DescriptorShortage {
 public:
  DescriptorShortage() {
    if (getrlimit(RLIMIT_NOFILE, &m_old) != 0) return;
    m_source = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (m_source < 0) return;
    int highest = -1;
    if (DIR* listing = opendir("/proc/self/fd")) {
      while (const dirent* entry = readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > highest && entry->d_name[0] != '.') highest = fd;
      }
      closedir(listing);
    }
    if (highest < 0) return;
    rlimit low = m_old;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    m_lowered = true;
    for (int fd; (fd = fcntl(m_source, F_DUPFD_CLOEXEC, 0)) >= 0;) m_fillers.push_back(fd);
  }
  ~DescriptorShortage() {
    for (int fd : m_fillers) close(fd);
    if (m_source >= 0) close(m_source);
    if (m_lowered) setrlimit(RLIMIT_NOFILE, &m_old);
  }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;
  // Whether the shortage was made.
  bool Made() const { return m_lowered; }

 private:
  rlimit m_old{};
  int m_source = -1;
  bool m_lowered = false;
  std::vector<int> m_fillers;
};

}  // namespace pomly_test
