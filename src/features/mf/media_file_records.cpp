#include "features/mf/media_file_records.h"

namespace tw::features::mf {

FileStatus file_status_of(const MediaFileDto& dto) {
  return FileStatus{dto.id,           dto.media_type, dto.input_path, dto.input_file_size,
                    dto.output_files, dto.status,     dto.file_source};
}

}  // namespace tw::features::mf
