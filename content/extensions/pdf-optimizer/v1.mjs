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
// and pdfwrite writes no JPEG 2000 (which needs PDF 1.5): both are refused with the reason.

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

function imageArgs(s, quality, v) {
  const format = s.imagesFormat.type;
  if (format === "webp") {
    throw platform().presetRefusal('preset "imagesFormat" option "webp": no PDF version holds ' +
        'WebP images; the formats it can write are "auto", "compatible", "untouched", "jpg"');
  }
  if (format === "jp2") {
    throw platform().presetRefusal(v !== null && Number(v) < 1.5 ?
        `preset "imagesFormat" option "jp2": PDF ${v} holds no JPEG 2000 images (they need 1.5)` :
        'preset "imagesFormat" option "jp2": ghostscript\'s PDF writer does not write JPEG ' +
            '2000 images; the formats it can write are "auto", "compatible", "untouched", "jpg"');
  }
  const rescale = s.imagesResize.type === "rescaled" && kDpi[quality] !== null;
  if (format === "untouched" && rescale) {
    throw platform().presetRefusal('preset "imagesFormat" option "untouched" keeps every image ' +
        'as it is, so "imagesResize" must be "original"');
  }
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
  if (format === "untouched") {
    for (const kind of ["Color", "Gray"])
      args.push(`-dAutoFilter${kind}Images=false`, `-d${kind}ImageFilter=/FlateEncode`);
  } else if (format === "jpg") {
    args.push("-dPassThroughJPEGImages=false", "-dPassThroughJPXImages=false");
    for (const kind of ["Color", "Gray"])
      args.push(`-dAutoFilter${kind}Images=false`, `-d${kind}ImageFilter=/DCTEncode`);
  } else if (format === "compatible") {
    args.push("-dPassThroughJPXImages=false");
  }
  return args;
}

function plan(c) {
  const p = platform();
  const s = p.presetSettings(c);
  const input = c.filesParams.inputFilePath;
  const quality = s.quality.type;
  const v = version(s.compatibility);
  const removed = s.metadata.type === "removed";
  const images = imageArgs(s, quality, v);
  const guarded = p.isLastSizeTry(c);
  const files = {
    pdf: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".pdf"},
    written: {type: "temporary", nameWithExtension: "written.pdf"},
  };
  if (guarded) files.candidate = {type: "temporary", nameWithExtension: "candidate.pdf"};
  const stages = [];
  stages.push({id: "rewrite", tool: "gs", pages: true, args: (f) => [
    "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
    "-dPDFSETTINGS=" + kSettings[quality],
    ...(v === null ? [] : ["-dCompatibilityLevel=" + v]),
    ...images,
    ...(removed ? ["-dOmitXMP=true", "-dOmitInfoDate=true"] : []),
    // ghostscript reads "%" in an output name as a page-number format; doubled, it is a "%".
    "-sOutputFile=" + f.written.replaceAll("%", "%%"),
    "-f", input,
    // pdfwrite copies the input's document information: emptied, its entries say nothing.
    ...(removed ? ["-c", "[ /Title () /Author () /Subject () /Keywords () /Creator () " +
        "/DOCINFO pdfmark"] : []),
  ]});
  const streams = v !== null && Number(v) < 1.5 ? "disable" : "generate";
  stages.push({id: "pack", tool: "qpdf", args: (f) => ["--object-streams=" + streams,
    "--stream-data=preserve", ...(v === null ? [] : ["--force-version=" + v]),
    f.written, f[guarded ? "candidate" : "pdf"]]});
  if (guarded) {
    stages.push({id: "keep-smaller", tool: "gs",
      args: (f) => p.keepSmallerArgs(f.candidate, input, f.pdf)});
  }
  return {stages, files};
}

const kTools = {
  gs: ["ghostscript", "gsPath", "The ghostscript executable that rewrites the document"],
  qpdf: ["qpdf", "qpdfPath", "The qpdf executable that packs the document's objects"],
};

export default {
  extensionMetadata() {
    return {
      name: "pdf-optimizer",
      version: 1,
      description: "Compresses PDF documents with ghostscript and qpdf",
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
    const {stages, files} = plan(c);
    return {stages: stages.map((s) => ({id: s.id, executableId: s.tool})), files};
  },

  makeStageArgs(c) {
    const stage = plan(c).stages.find((s) => s.id === c.stage.id);
    platform().resetRun(run);
    return stage.args(c.files);
  },

  // ghostscript prints "Page N" as it goes, but not how many pages there are.
  onNewLine(c) {
    platform().noteLine(run, c.output);
    if (c.output.type === "stdout" && /^Page \d+$/.test(c.output.line))
      return {type: "progressIndeterminate"};
    return {type: "skip"};
  },

  onExit(c) {
    // qpdf's exit status 3 is success with warnings (a damaged input it could repair).
    if (c.stage.executableId === "qpdf" && c.output.type === "code" && c.output.code === 3)
      return {type: "complete"};
    return platform().exitVerdict(run, c, kTools[c.stage.executableId][0]);
  },
};
