#include "features/filemeta/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/debug_text.h"

namespace tw::features::filemeta {

Result<void> filemeta_copy_file_times(const std::string& source, const std::string& target) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    return fail(
        Error::last_os().context(fmt::format("fs-metadata-error path={}", debug_quoted(source))));
  }
  // Opened for writing, as the times are set through a handle of the file and not its name; the
  // content is never written.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return fail(Error::last_os().context(
        fmt::format("file-times-open-error path={}", debug_quoted(target))));
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const int rc = ::futimens(fd, times);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) {
    return fail(Error::os(saved).context(
        fmt::format("file-times-set-error path={}", debug_quoted(target))));
  }
  return {};
}

}  // namespace tw::features::filemeta
