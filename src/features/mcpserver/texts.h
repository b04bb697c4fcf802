// The fixed texts that the MCP server hands AI clients, byte for byte in one place: the tools'
// descriptions, the prompts' base texts and sections, and the guide's four sections. A marker in
// double square brackets ("[[filesRequest]]") stands for a value that `fill_markers` puts in.
//
//   std::string text = fill_markers(texts::kSimpleBase, {{"filesRequest", "all PDFs"}});
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tw::features::mcpserver {

namespace texts {

extern const std::string_view kListFilesDescription;
extern const std::string_view kProcessFilesDescription;

// Each prompt text and each section ends with a line feed; a section is appended after one more.
extern const std::string_view kSimpleBase;
extern const std::string_view kOverridesBase;
extern const std::string_view kAdvancedVideoBase;
extern const std::string_view kFollowUpGoalSection;
extern const std::string_view kQualitySection;
extern const std::string_view kOutputDirectorySection;
extern const std::string_view kNamingRequirementsSection;
extern const std::string_view kInputFileBehaviourSection;
extern const std::string_view kPerFileExceptionsSection;

// The guide's sections, each ending with a line feed; one empty line goes between them.
extern const std::string_view kGuideFlow;
extern const std::string_view kGuideFileItemFields;
extern const std::string_view kGuideRequestShapes;
extern const std::string_view kGuidePresetsKeys;

}  // namespace texts

// `text` with every marker named in `values` replaced by its value, in one pass: a value put in is
// never searched for markers. Markers not named stay as they are.
std::string fill_markers(std::string_view text,
                         const std::map<std::string_view, std::string_view>& values);

}  // namespace tw::features::mcpserver
