// Helpers that the four predefined extensions share. The program loads this module into every
// extension runtime and sets it as a global (the manifest's `js_platform`), so the extensions
// reach it as globalThis.tarnwhistlePlatform, and only from inside their hooks: at module load
// the global may not be there yet.

// The health checks the manifest gives for the same tools: an extension checks its tool as the
// program checked it when the tool was installed.
const kHealthchecks = {
  ffmpeg: {exitCode: 0, args: ["-version"], combinedOutputRegex: "^ffmpeg version"},
  ghostscript: {exitCode: 0, args: ["--version"], combinedOutputRegex: "^[0-9]+\\.[0-9]+"},
  imagemagick: {exitCode: 0, args: ["-version"], combinedOutputRegex: "^Version: ImageMagick "},
  jpegoptim: {exitCode: 0, args: ["--version"], combinedOutputRegex: "^jpegoptim v"},
  jpegtran: {exitCode: 0, args: ["-version"], combinedOutputRegex: "libjpeg-turbo version"},
  pngquant: {exitCode: 0, args: ["--version"], combinedOutputRegex: "^[0-9]+\\.[0-9]+"},
  optipng: {exitCode: 0, args: ["-v"], combinedOutputRegex: "^OptiPNG version"},
  cwebp: {exitCode: 0, args: ["-version"], combinedOutputRegex: "^[0-9]+\\.[0-9]+"},
  avifenc: {exitCode: 0, args: ["--version"], combinedOutputRegex: "^Version: "},
  gifsicle: {exitCode: 0, args: ["--version"], combinedOutputRegex: "^LCDF Gifsicle"},
  qpdf: {exitCode: 0, args: ["--version"], combinedOutputRegex: "^qpdf version"},
};

// The manifest's `presets_options` and `predefined_presets`. content-builder writes them in here
// from the manifest it signs with this module, so a job is checked against the very catalogue the
// program serves its front end and its automation clients; the object below only stands in for
// them where this file is read unbuilt.
const kManifest = /*@manifest-presets@*/ {presetsOptions: {}, predefinedPresets: {}};

const kQualities = ["high", "medium", "low"];

function durationUsOf(line) {
  const m = /^\s*Duration: (\d+):(\d\d):(\d\d(?:\.\d+)?)/.exec(line);
  if (!m) return null;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1e6;
}

// Every job's hooks run in a runtime of their own, where the first call of each built-in that the
// engine writes in script (an array's map, find or iterator, a regular expression's exec or
// replace) is made ready then, tens of microseconds each, while the job waits. The helpers a job's
// hooks call on every job keep to plain loops and string methods.

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const quoted = (values) => values.map((v) => JSON.stringify(String(v))).join(", ");

// A job error whose text the user reads as it stands.
function refusal(text) {
  const error = new Error(text);
  error.name = "PresetRefused";
  return error;
}

function sectionsOf(mediaType) {
  const options = kManifest.presetsOptions[mediaType];
  return isObject(options) && Array.isArray(options.sections) ? options.sections : [];
}

function sectionOf(mediaType, key) {
  return sectionsOf(mediaType).find((s) => isObject(s) && s.id === key) ?? null;
}

function optionIds(section) {
  const options = Array.isArray(section.options) ? section.options : [];
  const ids = [];
  for (let i = 0; i < options.length; ++i) ids.push(options[i].id);
  return ids;
}

// "HH:MM:SS.mmm" in milliseconds, or null when the text is not of that form.
function parseTime(text) {
  if (typeof text !== "string") return null;
  const m = /^(\d{2}):([0-5]\d):([0-5]\d)\.(\d{3})$/.exec(text);
  if (!m) return null;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
}

// What is wrong with one member of an option's value, or null. `field` is the catalogue's
// description of the member: {id, type: "integer" | "number" | "string" | "time" |
// "integerText", min, max, values}.
function fieldProblem(field, value) {
  const range = () => {
    const n = Number(value);
    if (field.min !== undefined && n < field.min) return `at least ${field.min}`;
    if (field.max !== undefined && n > field.max) return `at most ${field.max}`;
    return null;
  };
  switch (field.type) {
    case "integer":
      if (!Number.isInteger(value)) return "must be an integer";
      return range() && "must be " + range();
    case "number":
      if (typeof value !== "number" || !Number.isFinite(value)) return "must be a number";
      return range() && "must be " + range();
    case "integerText":
      if (typeof value !== "string" || !/^\d+$/.test(value))
        return "must be a text of decimal digits";
      return range() && "must be " + range();
    case "time":
      return parseTime(value) === null ? 'must be a time as "HH:MM:SS.mmm"' : null;
    case "string":
      if (typeof value !== "string" || value === "") return "must be a non-empty text";
      if (Array.isArray(field.values) && !field.values.includes(value))
        return "must be one of " + quoted(field.values);
      return null;
    default:
      return null;
  }
}

// Throws the refusal of `value` under `key`, or answers a copy of it: {type, ...members} with
// only the members its option describes.
function checkedValue(mediaType, key, section, value) {
  const offered = () => `; offered for ${mediaType}: ${quoted(optionIds(section))}`;
  if (!isObject(value) || typeof value.type !== "string")
    throw refusal(`preset "${key}" must be an object with a text "type"${offered()}`);
  let option;
  for (let i = 0; i < section.options.length && option === undefined; ++i)
    if (section.options[i].id === value.type) option = section.options[i];
  if (option === undefined)
    throw refusal(`preset "${key}" has no option ${JSON.stringify(value.type)}${offered()}`);
  const fields = Array.isArray(option.fields) ? option.fields : [];
  const out = {type: value.type};
  for (let i = 0; i < fields.length; ++i) {
    const field = fields[i];
    const member = value[field.id];
    const name = `preset "${key}" option ${JSON.stringify(value.type)}: "${field.id}"`;
    if (member === undefined || member === null) {
      if (field.required !== false) throw refusal(`${name} is missing`);
      continue;
    }
    const problem = fieldProblem(field, member);
    if (problem !== null) throw refusal(`${name} ${problem}`);
    out[field.id] = member;
  }
  if (option.atLeastOneField === true && fields.every((f) => out[f.id] === undefined))
    throw refusal(`preset "${key}" option ${JSON.stringify(value.type)} needs one of ` +
                  quoted(fields.map((f) => f.id)));
  return out;
}


// What ffmpeg's banner says of an input, read line by line (ffmpegProbeLine): the container's
// duration and bit rate, and the first video and audio streams of the first input.
function newProbe() {
  return {section: "none", durationMs: null, bitrate: null, video: null, audio: null};
}

function readStreamLine(probe, line) {
  const stream = /^\s*Stream #0:\d+\S*: (Video|Audio): (\w+)(.*)$/.exec(line);
  if (stream === null) return;
  const [, kind, codec, rest] = stream;
  const kbps = /, (\d+) kb\/s/.exec(rest);
  if (kind === "Video" && probe.video === null && !/\(attached pic\)/.test(rest)) {
    const size = /, (\d+)x(\d+)/.exec(rest);
    const fps = /, (\d+(?:\.\d+)?)(k?) fps/.exec(rest) ?? /, (\d+(?:\.\d+)?)(k?) tbr/.exec(rest);
    probe.video = {
      codec,
      width: size ? Number(size[1]) : null,
      height: size ? Number(size[2]) : null,
      fps: fps ? Number(fps[1]) * (fps[2] === "k" ? 1000 : 1) : null,
      bitrate: kbps ? Number(kbps[1]) * 1000 : null,
      rotation: 0,
    };
    probe.section = "video";
  } else if (kind === "Audio" && probe.audio === null) {
    const rate = /, (\d+) Hz/.exec(rest);
    probe.audio = {
      codec,
      sampleRate: rate ? Number(rate[1]) : null,
      bitrate: kbps ? Number(kbps[1]) * 1000 : null,
      lossless: /^(flac|alac|pcm_\w+|wavpack|ape|tta|mlp|truehd)$/.test(codec),
    };
    probe.section = "audio";
  } else {
    probe.section = "other";
  }
}

const evenDown = (n) => Math.max(2, 2 * Math.floor(n / 2));
const kScales = {"1x": 1, "0.75x": 0.75, "0.5x": 0.5, "0.33x": 1 / 3};
const kShortSides = {"480p": 480, "720p": 720, "1080p": 1080, "4K": 2160};

// --- still images, GIF and PDF: several tools, several stages ----------------------------------

// The manifest's `quality_size_retry_order`: a job whose output is larger than its input is run
// again at the next of these, so the last one (and a quality not among them) is the last try.
const kSizeRetryOrder = ["original", "high", "balanced", "medium", "low"];

// ghostscript as a copier, given the paths as strings (-sName=...), never as program text: the
// smaller of Candidate and Original (Candidate when equal) is copied to Output. A candidate that
// is missing fails the run, as opening it does.
const kKeepSmaller =
    "/size { status { pop pop exch pop } { -1 } ifelse } bind def " +
    "/from Candidate size Original size le { Candidate } { Original } ifelse def " +
    "/in from (r) file def /out Output (w) file def /buf 65536 string def " +
    "{ in buf readstring exch out exch writestring not { exit } if } loop " +
    "in closefile out closefile";

function ghostscriptFileArgs(reads, write, defines, program) {
  return [
    "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE",
    ...reads.map((path) => "--permit-file-read=" + path),
    "--permit-file-write=" + write,
    ...Object.entries(defines).map(([name, value]) => `-s${name}=${value}`),
    "-c", program,
  ];
}

export default {
  // The input's extension without its dot, in lower case: "MOV" and ".mov" are both "mov".
  inputExtension(c) {
    const text = String(c.filesParams.inputFileExtension);
    let start = 0;
    while (text[start] === ".") ++start;
    return text.slice(start).toLowerCase();
  },

  // The preset's quality; a missing or unknown one is "medium", the predefined preset's value.
  quality(c) {
    const presets = c.params !== null && typeof c.params === "object" ? c.params.presets : null;
    const quality = presets !== null && typeof presets === "object" ? presets.quality : null;
    const type = quality !== null && typeof quality === "object" ? quality.type : null;
    return kQualities.includes(type) ? type : "medium";
  },

  // The value of a quality-keyed table, e.g. pick(c, {high: 23, medium: 28, low: 33}).
  pick(c, byQuality) {
    return byQuality[this.quality(c)];
  },

  // --- presets against the catalogue -------------------------------------------------------

  // The catalogue's sections of a media type ("video", "image", "gif", "pdf"), as the manifest
  // holds them: [{id, options: [{id, type, fields?}]}].
  presetSections(mediaType) {
    return sectionsOf(mediaType);
  },

  // The option ids the catalogue offers for a preset key of a media type, in its order; empty
  // when the media type has no such section.
  presetOptionIds(mediaType, key) {
    const section = sectionOf(mediaType, key);
    return section === null ? [] : optionIds(section);
  },

  // The job's presets checked against its media type's catalogue, every section filled in: key
  // to {type, ...members}. A key missing from the job's presets takes the predefined preset's
  // value, and without one the section's first option. Throws the job's error, whose text names
  // the key and the ids offered, when a member is not an object with a text `type`, names an
  // option the catalogue does not offer, or has a member of the wrong form; and when a key is in
  // no media type's catalogue (a misspelt key must not pass unnoticed). A key that only another
  // media type offers is left out: one override may travel with files of several types.
  presetSettings(c) {
    const mediaType = String(c.params.mediaType);
    const presets = isObject(c.params.presets) ? c.params.presets : {};
    const predefined = isObject(kManifest.predefinedPresets[mediaType])
                           ? kManifest.predefinedPresets[mediaType]
                           : {};
    const own = [];
    const known = new Set();
    const sections = sectionsOf(mediaType);
    for (let i = 0; i < sections.length; ++i) {
      const s = sections[i];
      if (isObject(s) && typeof s.id === "string") {
        own.push(s);
        known.add(s.id);
      }
    }
    const types = Object.keys(kManifest.presetsOptions);
    for (let t = 0; t < types.length; ++t) {
      const sections = sectionsOf(types[t]);
      for (let i = 0; i < sections.length; ++i) known.add(sections[i].id);
    }
    const keys = Object.keys(presets);
    for (let k = 0; k < keys.length; ++k) {
      const key = keys[k];
      if (!known.has(key))
        throw refusal(`preset "${key}" is not a preset key; keys offered for ${mediaType}: ` +
                      quoted(own.map((s) => s.id)));
    }
    const out = {};
    for (let i = 0; i < own.length; ++i) {
      const section = own[i];
      let value = presets[section.id];
      if (value === undefined) value = predefined[section.id];
      if (value === undefined) value = {type: optionIds(section)[0]};
      out[section.id] = checkedValue(mediaType, section.id, section, value);
    }
    return out;
  },

  // The checked setting of one key (presetSettings(c)[key]), or null when the media type's
  // catalogue has no such section.
  presetSetting(c, key) {
    const settings = this.presetSettings(c);
    return Object.hasOwn(settings, key) ? settings[key] : null;
  },

  // An error for the job with `text` as its message, for the checks an extension makes itself
  // (a combination of settings its tool cannot make).
  presetRefusal(text) {
    return refusal(text);
  },

  // --- sizes, frame rates and times ---------------------------------------------------------

  // The output size for an input of {width, height} under a "resolution" setting: "1x" and the
  // other scale ids multiply both sides; "480p", "720p", "1080p" and "4K" bring the shorter side
  // to 480, 720, 1080 or 2160 pixels; "custom" takes `width` and `height`, the other side
  // following the input's aspect when one is absent, and a box larger than the input shrunk to
  // it as a whole. Never larger than the input. With `even` (the default, for video encoders)
  // both sides are rounded down to even numbers of at least 2; otherwise rounded, at least 1.
  scaledSize(input, resolution, {even = true} = {}) {
    const fit = (n) => (even ? evenDown(n) : Math.max(1, Math.round(n)));
    const {width, height} = input;
    let factor = 1;
    let box = null;
    const type = resolution === null || resolution === undefined ? "1x" : resolution.type;
    if (Object.hasOwn(kScales, type)) {
      factor = kScales[type];
    } else if (Object.hasOwn(kShortSides, type)) {
      factor = Math.min(1, kShortSides[type] / Math.min(width, height));
    } else if (type === "custom") {
      const w = resolution.width;
      const h = resolution.height;
      if (w === undefined && h === undefined)
        throw refusal('preset "resolution" option "custom" needs one of "width", "height"');
      if (w !== undefined && h !== undefined) box = {width: w, height: h};
      else factor = Math.min(1, w !== undefined ? w / width : h / height);
    } else {
      throw refusal(`preset "resolution" has no size rule for ${JSON.stringify(type)}`);
    }
    if (box !== null) {
      const shrink = Math.min(1, width / box.width, height / box.height);
      return {width: fit(box.width * shrink), height: fit(box.height * shrink)};
    }
    return {width: fit(width * factor), height: fit(height * factor)};
  },

  // The output frame rate under a "framerate" setting for an input at `inputFps` (null when not
  // known), or null when the input's rate stays: "original", and any rate not below the
  // input's, since a frame rate is never raised.
  frameRate(inputFps, framerate) {
    if (framerate === null || framerate === undefined || framerate.type === "original") return null;
    const fps = framerate.type === "custom" ? Number(framerate.fps) : Number(framerate.type);
    if (!Number.isFinite(fps) || fps <= 0)
      throw refusal(`preset "framerate" has no rate for ${JSON.stringify(framerate.type)}`);
    if (inputFps !== null && inputFps !== undefined && fps >= inputFps) return null;
    return fps;
  },

  // "HH:MM:SS.mmm" (hours, minutes and seconds of two digits, milliseconds of three) in
  // milliseconds, or null for any other text.
  parseTime(text) {
    return parseTime(text);
  },

  // The part of an input of `durationMs` (null when not known) that a "trim" setting keeps, in
  // milliseconds: null for "original" (all of it); for "start-end" and "start-end-time" its
  // `start` and `end`, an end past the input ending at the input's end. Throws the job's error
  // when the end is not after the start, or the start is not inside the input.
  trimWindow(trim, durationMs) {
    if (trim === null || trim === undefined || trim.type === "original") return null;
    const start = parseTime(trim.start);
    let end = parseTime(trim.end);
    const name = `preset "trim" option ${JSON.stringify(trim.type)}`;
    if (start === null || end === null)
      throw refusal(`${name}: "start" and "end" must be times as "HH:MM:SS.mmm"`);
    if (end <= start)
      throw refusal(`${name}: "end" ${trim.end} is not after "start" ${trim.start}`);
    if (durationMs !== null && durationMs !== undefined) {
      if (start >= durationMs)
        throw refusal(`${name}: "start" ${trim.start} is not before the input's end`);
      end = Math.min(end, durationMs);
    }
    return {startMs: start, endMs: end};
  },


  // --- reading an input with ffmpeg ---------------------------------------------------------

  // The arguments of a stage that only reads the input's headers: ffmpeg prints its banner on
  // standard error, copies nothing and exits with 0 (ffmpegProbeLine reads the banner).
  ffmpegProbeArgs(inputPath) {
    return ["-hide_banner", "-nostdin", "-nostats", "-i", inputPath,
            "-map", "0", "-c", "copy", "-t", "0", "-f", "null", "-"];
  },

  // A fresh reading: {durationMs, bitrate, video: {codec, width, height, fps, bitrate} | null,
  // audio: {codec, sampleRate, bitrate, lossless} | null}. Sizes are as displayed: a stream
  // shown turned by a quarter has its sides swapped.
  ffmpegProbe() {
    return newProbe();
  },

  // Reads one line of ffmpeg's banner into `probe`; lines after the first input's are ignored.
  ffmpegProbeLine(probe, line) {
    const text = String(line);
    if (/^Output #|^Stream mapping:/.test(text)) probe.section = "done";
    if (probe.section === "done") return;
    if (/^Input #0/.test(text)) {
      probe.section = "input";
      return;
    }
    const duration = /^\s*Duration: (\d+):(\d\d):(\d\d(?:\.\d+)?)/.exec(text);
    if (duration !== null) {
      probe.durationMs =
          Math.round(((Number(duration[1]) * 60 + Number(duration[2])) * 60 +
                      Number(duration[3])) * 1000);
      const rate = /bitrate: (\d+) kb\/s/.exec(text);
      if (rate !== null) probe.bitrate = Number(rate[1]) * 1000;
      return;
    }
    const rotation = /rotation of (-?\d+(?:\.\d+)?) degrees/.exec(text);
    if (rotation !== null && probe.section === "video") {
      const turn = ((Math.round(Number(rotation[1])) % 360) + 360) % 360;
      probe.video.rotation = turn;
      if (turn === 90 || turn === 270)
        [probe.video.width, probe.video.height] = [probe.video.height, probe.video.width];
      return;
    }
    readStreamLine(probe, text);
  },

  // --- tools --------------------------------------------------------------------------------

  executable(tool, absolutePath) {
    const healthcheck = kHealthchecks[tool];
    if (healthcheck === undefined) throw new Error("no health check for tool " + tool);
    const copy = {};
    for (const name in healthcheck) copy[name] = healthcheck[name];
    copy.args = healthcheck.args.slice();
    return {absolutePath, healthcheck: copy};
  },

  // `run` is the state one instance keeps over its stage's lines: {durationUs, lastErrorLine,
  // sawStderr}, made by each extension (one instance serves one job iteration).
  //
  // Remembers the last non-blank line of standard error, or of standard output while standard
  // error has said nothing (ghostscript reports some errors there).
  noteLine(run, output) {
    const line = String(output.line).trim();
    if (line === "") return;
    if (output.type === "stderr") {
      run.lastErrorLine = line;
      run.sawStderr = true;
    } else if (!run.sawStderr) {
      run.lastErrorLine = line;
    }
  },

  // ffmpeg with "-progress pipe:1": the input's duration comes from ffmpeg's own banner on
  // standard error ("  Duration: 00:00:05.00, ..."), before anything is encoded; every
  // "out_time_us" (and "out_time_ms", also in microseconds) is its share of it, and
  // "progress=end" is 100. Without a duration (a still image) progress is indeterminate.
  ffmpegProgress(run, c) {
    const {type, line} = c.output;
    this.noteLine(run, c.output);
    if (type === "stderr") {
      const duration = run.durationUs === null ? durationUsOf(line) : null;
      if (duration === null) return {type: "skip"};
      run.durationUs = duration;
      return {type: "progress", percentage: 0};
    }
    if (line === "progress=end") return {type: "progress", percentage: 100};
    const m = /^out_time_(?:us|ms)=(-?\d+)$/.exec(line);
    if (!m) return {type: "skip"};
    if (!run.durationUs) return {type: "progressIndeterminate"};
    const share = (Number(m[1]) / run.durationUs) * 100;
    return {type: "progress", percentage: Math.min(100, Math.max(0, share))};
  },

  // The progress arguments for ffmpeg: machine-readable lines on standard output only.
  ffmpegProgressArgs() {
    return ["-progress", "pipe:1", "-stats_period", "0.25", "-nostats"];
  },

  exitVerdict(run, c, toolName) {
    const output = c.output;
    if (output.type === "code" && output.code === 0) return {type: "complete"};
    const reason = run.lastErrorLine !== "" ? run.lastErrorLine : JSON.stringify(output);
    return {type: "error", error: toolName + " failed: " + reason};
  },

  // --- still images, GIF and PDF ------------------------------------------------------------

  // The executables of an extension's tools, {executableId: [tool, variable, description]},
  // each with its tool's health check.
  toolExecutables(tools, c) {
    const executables = {};
    const ids = Object.keys(tools);
    for (let i = 0; i < ids.length; ++i) {
      const entry = tools[ids[i]];
      executables[ids[i]] = this.executable(entry[0], c.variables[entry[1]]);
    }
    return executables;
  },

  // A new stage starts: the lines of the one before do not explain its failure.
  resetRun(run) {
    run.durationUs = null;
    run.lastErrorLine = "";
    run.sawStderr = false;
  },

  // Whether this iteration is the job's last: no output-size retry follows it, whatever size its
  // output has. The quality is the engine's reading of the presets, "original" when they name none.
  isLastSizeTry(c) {
    if (c.userSettings !== null && c.userSettings.retryLargerOutputsEnabled === false) return true;
    const presets = c.params !== null && typeof c.params === "object" ? c.params.presets : null;
    const quality = presets !== null && typeof presets === "object" ? presets.quality : null;
    const type = quality !== null && typeof quality === "object" ? quality.type : null;
    const at = kSizeRetryOrder.indexOf(typeof type === "string" ? type : "original");
    return at < 0 || at === kSizeRetryOrder.length - 1;
  },

  // ghostscript's arguments that copy `from` to `to` byte for byte.
  copyFileArgs(from, to) {
    return ghostscriptFileArgs([from], to, {Candidate: from, Original: from, Output: to},
        kKeepSmaller);
  },

  // ghostscript's arguments that write the texts of `pieces`, one after another, to the stage file
  // `to`: for a tool that takes its instructions from a file. Each piece is its own argument, so
  // none meets the system's limit on one argument's length.
  writeTextArgs(pieces, to) {
    const defines = {Output: to};
    let program = "/out Output (w) file def ";
    pieces.forEach((piece, i) => {
      defines["Piece" + i] = piece;
      program += `out Piece${i} writestring `;
    });
    return ghostscriptFileArgs([], to, defines, program + "out closefile");
  },

  // ghostscript's arguments that write the smaller of `candidate` and `original` to `output`.
  keepSmallerArgs(candidate, original, output) {
    return ghostscriptFileArgs([candidate, original], output,
        {Candidate: candidate, Original: original, Output: output}, kKeepSmaller);
  },

};
