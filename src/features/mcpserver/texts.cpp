/*
 * Holds the wording that MCP clients read about the file tools, the prompts and the guide, and
 * fills its variable parts. Those parts are `[[name]]` markers, which fill_markers replaces with
 * the caller's values. Prompt wording comes as a base plus short sections, so a section with
 * nothing to say can be left out whole. Field names, shapes and naming rules recur across the
 * texts, so a change to the request format must reach each place that states it.
 */
#include "features/mcpserver/texts.h"

namespace tw::features::mcpserver {

namespace texts {

// Polling is how a client learns that work is done; the prompt bases and kGuideFlow describe the
// same loop, so a change to it belongs there too.
const std::string_view kListFilesDescription =
    "List current Tarnwhistle files with statuses and output paths. Use this to poll progress "
    "after enqueuing work.";

// Adjacent literals are joined with nothing between them, so a piece that breaks between words
// must carry the space itself: without the one after `Arguments`, the client would read
// `Argumentsmust`. The example size is in bytes: 10 * 1024 * 1024 = 10485760, or 10 MiB. The rule
// against an extension in `outputFileNameCustom` is also in kOverridesBase, kGuideFlow and
// kGuideFileItemFields.
const std::string_view kProcessFilesDescription =
    "Compress one or more local PDF, image, video, or GIF files with Tarnwhistle. Arguments "
    "must be an object with a `files` array of objects, not strings. Each file object must "
    "include `inputFileAbsolutePath`. Common overrides are flat fields like `quality` and "
    "`outputDirectoryAbsolutePath`; advanced native overrides can go in `presets` using actual "
    "keys like `codec`, `outputFormat`, `colorProfile`, `imagesFormat`, and `compatibility`. "
    "Every `presets` value must be an object with a `type` field, for example `\"presets\": { "
    "\"codec\": { \"type\": \"x264\" } }`. Common built-in preset shapes are `\"quality\": { "
    "\"type\": "
    "\"target_file_size\", \"target_file_size\": 10485760 }` (bytes number), `\"audio\": { "
    "\"type\": "
    "\"remove\" }`, `\"framerate\": { \"type\": \"10\" }`, `\"resolution\": { \"type\": \"0.5x\" "
    "}`, `\"trim\": "
    "{ \"type\": \"start-end\", \"start\": \"00:00:00.000\", \"end\": \"00:00:01.000\" }`, and "
    "`\"colorProfile\": { \"type\": \"keep\" }` (to preserve ICC profiles for images). If a video "
    "`outputFormat` is audio-only, Tarnwhistle now exports audio-only output from the video "
    "input; a portable request shape is `\"outputFormat\": { \"type\": \"custom\", "
    "\"fileExtension\": "
    "\"m4a\" }`. Custom preset variants use different extra field names depending on the key, for "
    "example `\"codec\": { \"type\": \"custom\", \"codec\": \"libsvtav1\" }`, `\"outputFormat\": { "
    "\"type\": "
    "\"custom\", \"fileExtension\": \"mkv\" }`, and `\"compatibility\": { \"type\": \"custom\", "
    "\"version\": "
    "\"1.7\" }`. For naming, prefer `outputFileNamePattern` when the user wants template-based "
    "naming. If using `outputFileNameCustom`, provide only the base name without a file "
    "extension, because Tarnwhistle decides the final extension and would otherwise duplicate "
    "it.";

// `[[filesRequest]]` has a line to itself with no bullet, so its value may run over several lines.
// The three prompt bases share this marker name. A raw literal keeps every newline and leading
// space, so indenting these lines to match the code would change the text.
const std::string_view kSimpleBase = R"txt(Use Tarnwhistle MCP tools for this task, not raw ffmpeg.

Files to compress:
[[filesRequest]]

Requirements:
- Use saved Tarnwhistle presets unless the user explicitly asked for overrides.
- Call `tarnwhistle_process_files` with a `files` array of objects.
- Poll `tarnwhistle_list_files` until the files are completed.
- Use returned `outputFiles` paths for any follow-up work.
)txt";

// Inside kSimpleBase, a missing goal would leave this heading above a literal `[[followUpGoal]]`,
// since fill_markers keeps a marker it has no value for. The text starts directly with its
// heading, so a blank line before it has to come from whoever joins the two.
const std::string_view kFollowUpGoalSection = R"txt(Follow-up goal:
- [[followUpGoal]]
)txt";

// By the first bullet, `"quality": "low"` asks for the same as `"presets": { "quality": { "type":
// "low" } }`. The only marker here is `[[filesRequest]]`; the override values have their own
// sections below.
const std::string_view kOverridesBase =
    R"txt(Use Tarnwhistle MCP tools for this task, not raw ffmpeg.

Files to compress:
[[filesRequest]]

Use the Tarnwhistle request schema directly.
- `quality` is a shortcut for `presets.quality.type`.
- `outputDirectoryAbsolutePath` can send output to a specific directory.
- Prefer `outputFileNamePattern` for template-based naming.
- If using `outputFileNameCustom`, provide only the base name without an extension.
- `inputFileBehaviour` can be `keep` or `moveToTrash`.
- Poll `tarnwhistle_list_files` until completion.
)txt";

// The value follows a bullet, so it should be one line: `medium` gives `- medium`, while further
// lines of a longer value would start without a bullet.
const std::string_view kQualitySection = R"txt(Quality override:
- [[quality]]
)txt";

// The marker is shorter than the request field `outputDirectoryAbsolutePath`; a map keyed by the
// field name would leave it unfilled. The path goes in as it is, with no quotes or escapes added.
const std::string_view kOutputDirectorySection = R"txt(Output directory:
- [[outputDirectory]]
)txt";

// Naming placeholders such as `{input}` or `{quality}` in the value survive, because fill_markers
// reacts to `[[` and not to single braces.
const std::string_view kNamingRequirementsSection = R"txt(Naming requirements:
- [[namingRequirements]]
)txt";

const std::string_view kInputFileBehaviourSection = R"txt(Input file behaviour after compression:
- [[inputFileBehaviour]]
)txt";

// In these shapes `type` is a string even when it looks like a number: `"10"` picks a built-in
// frame rate, while the custom form carries a numeric `fps` such as 12. Keep that difference when
// adding a shape.
const std::string_view kAdvancedVideoBase =
    R"txt(Use Tarnwhistle MCP tools for this task, not raw ffmpeg.

Files to process:
[[filesRequest]]

Shared video requirements:
[[sharedVideoRequirements]]

Important Tarnwhistle shapes:
- `presets.outputFormat`: `{ "type": "mp4" }` or another supported format object. Audio-only output formats also work for video inputs, for example `{ "type": "custom", "fileExtension": "m4a" }`.
- `presets.codec`: `{ "type": "x264" }` or `{ "type": "custom", "codec": "..." }`.
- `presets.audio`: `{ "type": "remove" }` to remove audio.
- `presets.framerate`: `{ "type": "10" }` for 10 fps or `{ "type": "custom", "fps": 12 }`.
- `presets.resolution`: `{ "type": "0.5x" }` to halve the current resolution or `{ "type": "custom", "width": 1280, "height": 720 }`.
- `presets.trim`: `{ "type": "start-end", "start": "00:00:00.000", "end": "00:00:01.000" }` for the first second.
- Prefer `outputFileNamePattern` when naming should include values like quality.
- Poll `tarnwhistle_list_files` until completion.
)txt";

// Unlike in the one-value sections, no bullet stands before this marker, so the value can be a
// list and must bring its own bullets.
const std::string_view kPerFileExceptionsSection = R"txt(Per-file exceptions:
[[perFileExceptions]]
)txt";

// `[[ENDPOINT]]` is the one marker here. `<secret>` is in angle brackets and passes through
// fill_markers unchanged, so the reader puts in the secret from the settings. The three prompt
// names appear both in the list near the top and under `MCP Prompts`; a rename has to reach both
// places.
const std::string_view kGuideFlow = R"txt(# Tarnwhistle MCP

- Endpoint: `[[ENDPOINT]]`
- Access: loopback only; send the automation API secret from Settings → Automation as `Authorization: Bearer <secret>`
- MCP prompts are optional reusable prompt templates. They complement tools and schemas; they do not replace them.
- Available prompts: `tarnwhistle_simple`, `tarnwhistle_overrides`, and `tarnwhistle_advanced_video`.
- Use prompts when the client exposes them, for example as prompt pickers or slash prompts, to steer the model toward the correct Tarnwhistle request shape before it calls tools.
- Tool arguments must be JSON objects that match the advertised input schema.
- `tarnwhistle_process_files` expects `files` to be an array of objects, not strings.
- Preferred per-file fields are flat: `inputFileAbsolutePath`, `quality`, `outputDirectoryAbsolutePath`, `outputFileNamePattern`, `outputFileNameCustom`, and `inputFileBehaviour`.
- For naming, prefer `outputFileNamePattern` when the user wants template-based naming like `{input} {quality} - AUTO`.
- If using `outputFileNameCustom`, provide only the base name without a file extension, for example `report-final-compressed`, not `report-final-compressed.pdf`.
- Tarnwhistle decides the final output extension from presets and params, so including an extension in `outputFileNameCustom` may duplicate it.
- Advanced preset overrides go in `presets` using actual keys like `codec`, `outputFormat`, `colorProfile`, `imagesFormat`, and `compatibility`.
- Every `presets` value must be an object with a `type` field.
- Correct: `{ "files": [ { "inputFileAbsolutePath": "/absolute/path.mov", "presets": { "codec": { "type": "x264" } } } ] }`.
- Wrong: `{ "files": [ { "inputFileAbsolutePath": "/absolute/path.mov", "presets": { "codec": "x264" } } ] }`.
- Common built-in preset shapes are `quality` target size -> `{ "type": "target_file_size", "target_file_size": 10485760 }`, `audio` remove -> `{ "type": "remove" }`, `framerate` 10 fps -> `{ "type": "10" }`, `resolution` half size -> `{ "type": "0.5x" }`, `trim` first second -> `{ "type": "start-end", "start": "00:00:00.000", "end": "00:00:01.000" }`, and `colorProfile` keep -> `{ "type": "keep" }`.
- Video note: if `outputFormat` is an audio-only format, Tarnwhistle now exports audio-only output from the video input. A portable request shape is `{ "outputFormat": { "type": "custom", "fileExtension": "m4a" } }`.
- Custom preset variants use different extra field names depending on the key, for example `codec` -> `{ "type": "custom", "codec": "libsvtav1" }`, `outputFormat` -> `{ "type": "custom", "fileExtension": "mkv" }`, `resolution` -> `{ "type": "custom", "width": 1280, "height": 720 }`, `framerate` -> `{ "type": "custom", "fps": 12 }`, and `compatibility` -> `{ "type": "custom", "version": "1.7" }`.
- Video workflow example: `{ "files": [ { "inputFileAbsolutePath": "/Users/me/Downloads/mcp-files/video.mov", "outputDirectoryAbsolutePath": "/Users/me/Desktop", "outputFileNamePattern": "{input} mcp {quality}", "presets": { "quality": { "type": "low" }, "outputFormat": { "type": "mp4" }, "codec": { "type": "x264" }, "audio": { "type": "remove" } } }, { "inputFileAbsolutePath": "/Users/me/Downloads/mcp-files/screen-recording-sdr-5sec.mov", "outputDirectoryAbsolutePath": "/Users/me/Desktop", "outputFileNamePattern": "{input} mcp {quality}", "presets": { "quality": { "type": "low" }, "outputFormat": { "type": "mp4" }, "codec": { "type": "x264" }, "audio": { "type": "remove" }, "framerate": { "type": "10" }, "resolution": { "type": "0.5x" }, "trim": { "type": "start-end", "start": "00:00:00.000", "end": "00:00:01.000" } } } ] }`.
- Video to audio example: `{ "files": [ { "inputFileAbsolutePath": "/absolute/path/interview.mov", "presets": { "outputFormat": { "type": "custom", "fileExtension": "m4a" }, "audio": { "type": "aac" } } } ] }`.
- Example: `{ "files": [ { "inputFileAbsolutePath": "/absolute/path.pdf", "quality": "medium", "outputDirectoryAbsolutePath": "/Users/me/Desktop" } ] }`.
- Primary flow:
  1. Call `tarnwhistle_process_files` with one or more files.
  2. Poll `tarnwhistle_list_files` until status becomes `completed`.
  3. Read `outputFiles` and continue with the next client action.

## MCP Prompts

- `tarnwhistle_simple`: very simple reusable template for compressing local files with saved presets unless the user explicitly asks for overrides.
- `tarnwhistle_overrides`: medium-complexity reusable template for common overrides such as quality, output directory, naming, and input-file behavior.
- `tarnwhistle_advanced_video`: complex reusable template for video workflows with codec, output format, audio removal, trim, framerate, resolution, and per-file exceptions.
- Prompts are additive guidance only. The actual work still happens through `tarnwhistle_process_files` and `tarnwhistle_list_files`.
)txt";

// The flat `quality` field holds one plain string, enough to name a preset such as `low`. A target
// size needs a `type` and a number of bytes, which is why it goes through `presets.quality`. This
// text has no markers.
const std::string_view kGuideFileItemFields = R"txt(### File Item Fields
- `inputFileAbsolutePath`: required absolute local input path.
- `quality`: optional shorthand for `presets.quality.type`. Common values: `original`, `balanced`, `high`, `medium`, `low`. For the video target-size preset, use `presets.quality` with `{ "type": "target_file_size", "target_file_size": ... }`.
- `outputDirectoryAbsolutePath`: optional absolute output directory.
- `outputDirectoryMode`: optional mode. Use `savedPresets`, `inputFileDirectory`, or `custom`. If you already provide `outputDirectoryAbsolutePath`, that is enough for a custom directory.
- `outputFileNamePattern`: optional template-based naming. Prefer this when the user wants naming patterns. Available placeholders: `{input}`, `{date}`, `{time}`, `{timestamp}`, `{counter}`, `{quality}`.
- `outputFileNameCustom`: optional fixed output base name. Do not include a file extension.
- `outputFileNameMode`: optional mode. Use `savedPresets`, `buildFromPattern`, or `customName`. In practice, providing `outputFileNamePattern` or `outputFileNameCustom` is enough.
- `inputFileBehaviour`: optional input-file handling after processing. Use `savedPresets`, `keep`, or `moveToTrash`.
- `presets`: optional advanced per-file overrides. Every `presets.<key>` value must be an object with a `type` field.
)txt";

// Each JSON block is a whole request to copy, so it must stay valid JSON, without comments or
// trailing commas. A nested array written as `[[1, 2]]` would be looked up as a marker named `1,
// 2`, and kept for want of a value.
const std::string_view kGuideRequestShapes = R"txt(### Ready-To-Use Request Shapes
- Basic saved-preset request:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/file.pdf"
    }
  ]
}
```

- Write next to the input file and keep the original:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/file.pdf",
      "outputDirectoryMode": "inputFileDirectory",
      "inputFileBehaviour": "keep"
    }
  ]
}
```

- Pattern-based naming on Desktop:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/invoice.pdf",
      "outputDirectoryAbsolutePath": "/Users/me/Desktop",
      "outputFileNamePattern": "{input} {quality} - AUTO"
    }
  ]
}
```

- Fixed custom base name without an extension:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/report.pdf",
      "outputFileNameCustom": "report-final-compressed"
    }
  ]
}
```

- Video example with target file size quality:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/video.mov",
      "presets": {
        "quality": { "type": "target_file_size", "target_file_size": 10485760 },
        "outputFormat": { "type": "mp4" }
      }
    }
  ]
}
```

- Video-to-audio example using an audio output format:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/interview.mov",
      "presets": {
        "outputFormat": { "type": "custom", "fileExtension": "m4a" },
        "audio": { "type": "aac" }
      }
    }
  ]
}
```

- Image example:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/photo.png",
      "outputDirectoryAbsolutePath": "/Users/me/Desktop",
      "outputFileNamePattern": "{input} {date} {quality}",
      "presets": {
        "quality": { "type": "medium" },
        "outputFormat": { "type": "webp" },
        "resolution": { "type": "0.75x" },
        "colorProfile": { "type": "keep" },
        "metadata": { "type": "original" }
      }
    }
  ]
}
```

- GIF example:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/animation.gif",
      "presets": {
        "quality": { "type": "medium" },
        "resolution": { "type": "0.5x" },
        "outputFormat": { "type": "webm" },
        "framerate": { "type": "15" },
        "gifPalette": { "type": "enhanced" }
      }
    }
  ]
}
```

- PDF example:

```json
{
  "files": [
    {
      "inputFileAbsolutePath": "/absolute/path/document.pdf",
      "presets": {
        "quality": { "type": "medium" },
        "imagesFormat": { "type": "jpg" },
        "imagesResize": { "type": "rescaled" },
        "metadata": { "type": "removed" },
        "compatibility": { "type": "1.4" }
      }
    }
  ]
}
```
)txt";

// The three markers need values of different shapes. `[[PRESET_KEYS]]` is inside one pair of
// backticks, so its value belongs on one line. `[[OPTION_ID_LINES]]` starts a line with no bullet,
// so the value brings its own, and a newline at its end would add an empty line before the next
// bullet. `[[EXAMPLE_JSON]]` is within a code fence and may span lines. Names are case-sensitive:
// these are in capitals, those of the prompts are not.
const std::string_view kGuidePresetsKeys = R"txt(### Presets Keys
- Every `presets` value must be an object with a `type` field.
- Correct: `"presets": { "codec": { "type": "x264" } }`.
- Wrong: `"presets": { "codec": "x264" }`.
- When `type` is a custom variant, extra field names differ by preset key.
- Examples: `codec` -> `{ "type": "custom", "codec": "libsvtav1" }`, `outputFormat` -> `{ "type": "custom", "fileExtension": "mkv" }`, `resolution` -> `{ "type": "custom", "width": 1280, "height": 720 }`, `framerate` -> `{ "type": "custom", "fps": 12 }`, `compatibility` -> `{ "type": "custom", "version": "1.7" }`.
- Common built-in video shapes: `quality` target size -> `{ "type": "target_file_size", "target_file_size": 10485760 }`, `audio` remove -> `{ "type": "remove" }`, `framerate` 10 fps -> `{ "type": "10" }`, `resolution` half size -> `{ "type": "0.5x" }`, and `trim` first second -> `{ "type": "start-end", "start": "00:00:00.000", "end": "00:00:01.000" }`.
- Image-specific examples: `colorProfile` keep -> `{ "type": "keep" }`, `metadata` original -> `{ "type": "original" }`.
- Video note: if `outputFormat` is an audio-only format, Tarnwhistle now exports audio-only output from the video input. A portable request shape is `{ "outputFormat": { "type": "custom", "fileExtension": "m4a" } }`.
- Supported `presets` keys: `[[PRESET_KEYS]]`.
- Use actual preset keys, for example `codec` and `outputFormat`.
- Do not invent aliases like `videoCodec`.
- Supported option ids from the current preset-options config:
[[OPTION_ID_LINES]]
- Combined example object with actual preset keys:

```json
[[EXAMPLE_JSON]]
```
)txt";

}  // namespace texts

// Copies `text` once from left to right. With `quality` set to `low`, `- [[quality]]` gives `-
// low`: the `- ` is copied, then the value, then whatever follows `]]`. Inserted values are not
// searched again, so a user's file name containing `[[quality]]` comes out as typed. The map holds
// views, so the strings behind it must live until the call returns; the result owns its
// characters.
std::string fill_markers(std::string_view text,
                         const std::map<std::string_view, std::string_view>& values) {
  std::string out;
  out.reserve(text.size());
  // `at` is the start of the text not yet handled; everything before it is already in `out`.
  std::size_t at = 0;
  for (;;) {
    const auto open = text.find("[[", at);
    // The search starts behind the `[[`, so `[[]]` yields an empty name. With no `[[` left,
    // `close` takes the npos of `open`, and one test covers both cases.
    const auto close = open == std::string_view::npos ? open : text.find("]]", open + 2);
    if (close == std::string_view::npos) {
      // A `[[` with no `]]` after it is ordinary text and is copied with the rest. When the text
      // ends with a marker, `at` equals its size and substr gives an empty view.
      out.append(text.substr(at));
      return out;
    }
    const auto value = values.find(text.substr(open + 2, close - open - 2));
    if (value == values.end()) {
      // Only the `[[` of an unknown name is stepped over, so a known marker further in is still
      // found. In `[[a[[b]]` with `b` known, the first name read is `a[[b`; `[[` is copied, the
      // search goes on at `a`, and `[[b]]` is replaced.
      out.append(text.substr(at, open + 2 - at));
      at = open + 2;
      continue;
    }
    out.append(text.substr(at, open - at));
    out.append(value->second);
    // The position is in `text`, not in `out`, which keeps inserted values out of the search. `at`
    // grows by at least two in each round, so the loop ends.
    at = close + 2;
  }
}

}  // namespace tw::features::mcpserver
