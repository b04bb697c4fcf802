// PDF: ghostscript writes the document again through its pdfwrite device (images re-encoded and
// scaled down by the settings below), then qpdf packs its objects into compressed object streams
// (for PDF 1.5 and later; a 1.4 document keeps plain objects), its streams left as pdfwrite wrote
// them: recompressed by qpdf they lost pdfwrite's predictors and grew by half on a PDF of
// photographs. -dSAFER because the interpreter reads a file from outside.
//
// What the quality ids mean (pdfwrite's settings, and the resolution images are scaled down to
// when `imagesResize` is "rescaled"):
//   original   /prepress, images kept at their resolution, JPEG images passed through
//   high       /printer, 300 dpi
//   balanced   /ebook, 200 dpi
//   medium     /ebook, 150 dpi
//   low        /screen, 96 dpi
//
// `imagesFormat`: "auto" lets pdfwrite choose per image (JPEG for photographs, Flate for flat
// colours); "compatible" does the same but also turns JPEG 2000 images into JPEG, which every
// reader shows; "untouched" passes JPEG and JPEG 2000 images through and keeps the others
// lossless; "jpg" writes every colour and grey image as JPEG. No PDF version holds WebP images,
// so they are refused with the reason, as JPEG 2000 is below PDF 1.5.
//
// "jp2": pdfwrite writes no JPEG 2000, so the document is written twice, once as for "jpg" and
// once with every image lossless, the same objects in the same order. qpdf describes both (its
// JSON, the lossless one's images decoded to raw samples in files of the run's folder), and
// ImageMagick encodes each 8-bit grey or RGB image that the first made JPEG from the second's
// samples, in a share of the bytes that JPEG took (kJp2Share: 85% at "medium" and "low", 90% at
// "balanced", 97% at "high" and "original"), so the document is smaller than the "jpg" one.
// ghostscript writes qpdf's update of those objects (a JPXDecode stream each), and qpdf applies it
// to the JPEG document as it packs it. Images of other colour spaces stay as the JPEG document
// has them; two rewrites whose images differ end the job with that error, never a mixed document.

const kSettings = {original: "/prepress", high: "/printer", balanced: "/ebook", medium: "/ebook",
  low: "/screen"};
const kDpi = {original: null, high: 300, balanced: 200, medium: 150, low: 96};

const platform = () => globalThis.tarnwhistlePlatform;
const run = {durationUs: null, lastErrorLine: "", sawStderr: false};

// The PDF version asked for, or null for the writer's own choice; the catalogue lists the
// versions a custom one may name.
function version(compatibility) {
  if (compatibility.type === "auto") return null;
  return compatibility.type === "custom" ? compatibility.version : compatibility.type;
}

// Refuses what no rewrite can make: WebP images, JPEG 2000 below 1.5, rescaled untouched images.
function checkImages(s, quality, v) {
  const format = s.imagesFormat.type;
  if (format === "webp") {
    throw platform().presetRefusal('preset "imagesFormat" option "webp": no PDF version holds ' +
        'WebP images; the formats it can write are "auto", "compatible", "untouched", "jpg", ' +
        '"jp2"');
  }
  if (format === "jp2" && v !== null && Number(v) < 1.5) {
    throw platform().presetRefusal(
        `preset "imagesFormat" option "jp2": PDF ${v} holds no JPEG 2000 images (they need 1.5)`);
  }
  if (format === "untouched" && s.imagesResize.type === "rescaled" && kDpi[quality] !== null) {
    throw platform().presetRefusal('preset "imagesFormat" option "untouched" keeps every image ' +
        'as it is, so "imagesResize" must be "original"');
  }
}

// pdfwrite's image settings for `format`, an `imagesFormat` id or "lossless" (every colour and
// grey image Flate-encoded, nothing passed through: the samples a JPEG 2000 encoder starts from).
function imageArgs(s, quality, format) {
  const rescale = s.imagesResize.type === "rescaled" && kDpi[quality] !== null;
  const args = [];
  for (const kind of ["Color", "Gray", "Mono"]) {
    if (rescale) {
      args.push(`-dDownsample${kind}Images=true`, `-d${kind}ImageResolution=${kDpi[quality]}`,
          `-d${kind}ImageDownsampleThreshold=1.0`);
    } else {
      args.push(`-dDownsample${kind}Images=false`);
    }
  }
  if (format === "untouched" || quality === "original") {
    args.push("-dPassThroughJPEGImages=true", "-dPassThroughJPXImages=true");
  }
  const filters = {untouched: "/FlateEncode", jpg: "/DCTEncode", lossless: "/FlateEncode"};
  if (format === "jpg" || format === "lossless")
    args.push("-dPassThroughJPEGImages=false", "-dPassThroughJPXImages=false");
  else if (format === "compatible")
    args.push("-dPassThroughJPXImages=false");
  if (Object.hasOwn(filters, format)) {
    for (const kind of ["Color", "Gray"])
      args.push(`-dAutoFilter${kind}Images=false`, `-d${kind}ImageFilter=${filters[format]}`);
  }
  return args;
}

// --- JPEG 2000: qpdf's descriptions of the two rewrites, and the images to encode ---------------

// What the job's stages have read (one instance serves one job iteration): qpdf's standard output
// of each reading stage, the descriptions parsed from it, and the images to encode.
const jp2 = {lines: {}, described: {}, images: []};

function resetJp2() {
  jp2.lines = {};
  jp2.described = {};
  jp2.images = [];
}

// The share of a JPEG image's bytes its JPEG 2000 encoding may take, by quality: on the
// benchmark's photographs, the least at which each image's SSIM is at least its JPEG's. At
// "original" and "high" no share up to the JPEG's own bytes reaches it on a busy photograph (0.925
// against 0.949), so the encoding takes nearly all of them, a little less so that it never comes
// out larger.
const kJp2Share = {original: 0.97, high: 0.97, balanced: 0.9, medium: 0.85, low: 0.85};

// qpdf's JSON (version 2) as a map of "obj:N G R" to {value} or {stream: {dict, datafile}}.
function objectsOf(description) {
  const qpdf = description !== null && typeof description === "object" ? description.qpdf : null;
  return Array.isArray(qpdf) && qpdf.length > 1 && typeof qpdf[1] === "object" ? qpdf[1] : {};
}

// A direct value, or the value of the object a reference ("6 0 R") names.
function resolved(objects, value) {
  const ref = typeof value === "string" ? /^(\d+) (\d+) R$/.exec(value) : null;
  if (ref === null) return value;
  return objects[`obj:${ref[1]} ${ref[2]} R`]?.value;
}

// The colour channels of an image's colour space that ImageMagick reads raw, or null: grey and
// RGB, device or ICC-based.
function channelsOf(objects, space) {
  if (space === "/DeviceGray") return 1;
  if (space === "/DeviceRGB") return 3;
  const s = resolved(objects, space);
  if (!Array.isArray(s) || s[0] !== "/ICCBased") return null;
  const profile = objects["obj:" + s[1]];
  const n = resolved(objects, profile?.stream?.dict?.["/N"]);
  return n === 1 || n === 3 ? n : null;
}

const kSameMembers = ["/Width", "/Height", "/BitsPerComponent", "/ColorSpace"];

// The images of the JPEG rewrite to encode as JPEG 2000, from the lossless rewrite's samples:
// [{object, channels, samples, width, height, rate, encoded, dict}]: `samples` the raw file qpdf
// wrote, `rate` the encoder's compression ratio (raw bytes to encoded ones), `encoded` the file it
// writes, `dict` the stream's new dictionary. Throws the job's error when the two rewrites' images
// differ.
function jp2Images(jpeg, lossless, folder, share) {
  const objects = objectsOf(jpeg);
  const raw = objectsOf(lossless);
  const images = [];
  for (const [object, entry] of Object.entries(objects)) {
    const dict = entry?.stream?.dict;
    if (dict?.["/Subtype"] !== "/Image" || dict["/Filter"] !== "/DCTDecode") continue;
    const other = raw[object]?.stream;
    const same = other !== undefined && other.datafile !== undefined &&
        other.dict["/Filter"] === undefined &&
        kSameMembers.every((k) => JSON.stringify(other.dict[k]) === JSON.stringify(dict[k]));
    if (!same) {
      throw new Error(`the JPEG and the lossless rewrite of the document differ at ${object}, ` +
          "so its images cannot be encoded as JPEG 2000");
    }
    const channels = channelsOf(objects, dict["/ColorSpace"]);
    const length = resolved(objects, dict["/Length"]);
    if (channels === null || dict["/BitsPerComponent"] !== 8 || dict["/Decode"] !== undefined ||
        !Number.isInteger(length) || length <= 0) {
      continue;
    }
    const {["/Filter"]: _f, ["/DecodeParms"]: _p, ["/Length"]: _l, ...kept} = dict;
    const number = /^obj:(\d+) /.exec(object)[1];
    images.push({
      object, channels, samples: other.datafile,
      width: dict["/Width"], height: dict["/Height"],
      rate: (dict["/Width"] * dict["/Height"] * channels) / Math.floor(length * share),
      encoded: `${folder}/jpx-${number}.jp2`,
      dict: {...kept, "/Filter": "/JPXDecode"},
    });
  }
  return images;
}

// ImageMagick's arguments that encode every image in one run; with none, a run that encodes
// nothing (the stage is in the plan before the document is read).
function encodeArgs(images) {
  if (images.length === 0) return ["-version"];
  const args = [];
  images.forEach((image, i) => {
    args.push("-size", `${image.width}x${image.height}`, "-depth", "8",
        (image.channels === 1 ? "gray:" : "rgb:") + image.samples,
        "-define", "jp2:rate=" + image.rate.toFixed(4));
    if (i + 1 < images.length) args.push("-write", "jp2:" + image.encoded, "+delete");
    else args.push("jp2:" + image.encoded);
  });
  return args;
}

// qpdf's update of the encoded images, in pieces of a text (ghostscript writes them one after
// another): each image's stream gets its JPEG 2000 bytes and the dictionary that says so.
function updatePieces(images, jpeg) {
  const head = Array.isArray(jpeg?.qpdf) ? jpeg.qpdf[0] : {};
  const pieces = [`{"qpdf":[${JSON.stringify(head)},{`];
  images.forEach((image, i) => {
    pieces.push((i === 0 ? "" : ",") + JSON.stringify(image.object) + ":" +
        JSON.stringify({stream: {dict: image.dict, datafile: image.encoded}}));
  });
  pieces.push("}]}");
  return pieces;
}

function plan(c) {
  const p = platform();
  const s = p.presetSettings(c);
  const input = c.filesParams.inputFilePath;
  const quality = s.quality.type;
  const v = version(s.compatibility);
  const removed = s.metadata.type === "removed";
  checkImages(s, quality, v);
  const jpx = s.imagesFormat.type === "jp2";
  const guarded = p.isLastSizeTry(c);
  const folder = c.environment.temporaryDirectory;
  const files = {
    pdf: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".pdf"},
    written: {type: "temporary", nameWithExtension: "written.pdf"},
  };
  if (guarded) files.candidate = {type: "temporary", nameWithExtension: "candidate.pdf"};
  if (jpx) {
    files.lossless = {type: "temporary", nameWithExtension: "lossless.pdf"};
    files.update = {type: "temporary", nameWithExtension: "update.json"};
  }
  // Quiet: the banner and a "Page N" line a page said nothing the job's indeterminate progress
  // did not, and each line is a hook call and two debug traces; errors are still printed.
  const rewrite = (format, to) => (f) => [
    "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
    "-dPDFSETTINGS=" + kSettings[quality],
    ...(v === null ? [] : ["-dCompatibilityLevel=" + v]),
    ...imageArgs(s, quality, format),
    ...(removed ? ["-dOmitXMP=true", "-dOmitInfoDate=true"] : []),
    // ghostscript reads "%" in an output name as a page-number format; doubled, it is a "%".
    "-sOutputFile=" + f[to].replaceAll("%", "%%"),
    "-f", input,
    // pdfwrite copies the input's document information: emptied, its entries say nothing.
    ...(removed ? ["-c", "[ /Title () /Author () /Subject () /Keywords () /Creator () " +
        "/DOCINFO pdfmark"] : []),
  ];
  const stages = [];
  stages.push({id: "rewrite", tool: "gs",
    args: rewrite(jpx ? "jpg" : s.imagesFormat.type, "written")});
  if (jpx) {
    stages.push({id: "rewrite-lossless", tool: "gs",
      args: rewrite("lossless", "lossless")});
    stages.push({id: "describe-jpeg", tool: "qpdf",
      args: (f) => ["--json=2", "--json-key=qpdf", f.written]});
    stages.push({id: "describe-lossless", tool: "qpdf",
      args: (f) => ["--json=2", "--json-key=qpdf", "--json-stream-data=file",
        `--json-stream-prefix=${folder}/raw`, "--decode-level=generalized", f.lossless]});
    stages.push({id: "encode", tool: "convert", args: () => encodeArgs(jp2.images)});
    stages.push({id: "update", tool: "gs",
      args: (f) => p.writeTextArgs(updatePieces(jp2.images, jp2.described["describe-jpeg"]),
          f.update)});
  }
  const streams = v !== null && Number(v) < 1.5 ? "disable" : "generate";
  stages.push({id: "pack", tool: "qpdf", args: (f) => ["--object-streams=" + streams,
    "--stream-data=preserve", ...(v === null ? [] : ["--force-version=" + v]),
    ...(jpx ? ["--update-from-json=" + f.update] : []),
    f.written, f[guarded ? "candidate" : "pdf"]]});
  if (guarded) {
    stages.push({id: "keep-smaller", tool: "gs",
      args: (f) => p.keepSmallerArgs(f.candidate, input, f.pdf)});
  }
  return {stages, files};
}

// The stages whose standard output is qpdf's description of a rewrite.
const kDescribing = new Set(["describe-jpeg", "describe-lossless"]);

// qpdf's description of one rewrite, read when its stage ends; once both are read, the images to
// encode. An error text, or null.
function readDescription(c) {
  const id = c.stage.id;
  try {
    jp2.described[id] = JSON.parse((jp2.lines[id] ?? []).join("\n"));
  } catch (e) {
    return `qpdf's description of the document could not be read: ${e.message}`;
  }
  if (id !== "describe-lossless") return null;
  try {
    jp2.images = jp2Images(jp2.described["describe-jpeg"], jp2.described[id],
        c.environment.temporaryDirectory, kJp2Share[platform().presetSetting(c, "quality").type]);
  } catch (e) {
    return e.message;
  }
  return null;
}

const kTools = {
  gs: ["ghostscript", "gsPath", "The ghostscript executable that rewrites the document"],
  qpdf: ["qpdf", "qpdfPath", "The qpdf executable that packs the document's objects"],
  convert: ["imagemagick", "imagemagickPath", "The ImageMagick executable that encodes the " +
      "document's images as JPEG 2000"],
};

export default {
  extensionMetadata() {
    return {
      name: "pdf-optimizer",
      version: 1,
      description: "Compresses PDF documents with ghostscript, qpdf and ImageMagick",
      supportedMediaType: "pdf",
    };
  },

  // Read without the platform module when the catalogue takes the extension in.
  extensionVariables() {
    return Object.fromEntries(Object.values(kTools).map(([tool, variable, description]) =>
      [variable, {type: "embeddedDependencyExecutable", dependencyName: tool, description}]));
  },

  checkExtensionSupportsFile(c) {
    return platform().inputExtension(c) === "pdf";
  },

  prepareExecutables(c) {
    return platform().toolExecutables(kTools, c);
  },

  prepareStages(c) {
    resetJp2();
    const {stages, files} = plan(c);
    return {stages: stages.map((s) => ({id: s.id, executableId: s.tool})), files};
  },

  makeStageArgs(c) {
    const stage = plan(c).stages.find((s) => s.id === c.stage.id);
    platform().resetRun(run);
    return stage.args(c.files);
  },

  onNewLine(c) {
    if (kDescribing.has(c.stage.id) && c.output.type === "stdout") {
      (jp2.lines[c.stage.id] ??= []).push(c.output.line);
      return {type: "skip"};
    }
    platform().noteLine(run, c.output);
    return {type: "skip"};
  },

  onExit(c) {
    // qpdf's exit status 3 is success with warnings (a damaged input it could repair).
    const warned = c.stage.executableId === "qpdf" && c.output.type === "code" &&
        c.output.code === 3;
    const verdict = warned ? {type: "complete"}
                           : platform().exitVerdict(run, c, kTools[c.stage.executableId][0]);
    if (verdict.type !== "complete" || !kDescribing.has(c.stage.id)) return verdict;
    const problem = readDescription(c);
    return problem === null ? verdict : {type: "error", error: problem};
  },
};
