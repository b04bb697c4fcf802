// `serialize_file_status`: one file's status written as a JSON value is written, with the same
// members and values as its record form (media_file_records.h) but every object's members in
// ascending byte order of their names, straight from the record (the MCP tools' results).
//
//   tw::wire::Writer w(out);
//   serialize_file_status(w, status);   // {"fileSource":{"type":"MCP_SERVER"},"id":"file_1",...}
#pragma once

#include "features/mf/media_file_records.h"
#include "utils/wire/writer.h"

namespace tw::features::mf {

void serialize_file_status(wire::Writer& w, const FileStatus& status);

}  // namespace tw::features::mf
