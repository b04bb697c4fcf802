// A fixture extension: reads "progress=N" lines as percentages, keeps every line it saw and
// fails its stage when the tool ends with anything but code 0.
const seen = [];
export default {
  extensionMetadata() {
    return {name: "progress-fixture", version: 1, description: "test", supportedMediaType: "video"};
  },
  onNewLine(c) {
    seen.push(c.output.type + ":" + c.output.line);
    const m = /^progress=(\d+(?:\.\d+)?)$/.exec(c.output.line);
    if (m) return {type: "progress", percentage: Number(m[1])};
    return {type: "skip"};
  },
  onExit(c) {
    seen.push("exit:" + JSON.stringify(c.output));
    if (c.output.type === "code" && c.output.code === 0) return {type: "complete"};
    return {type: "error", error: "tool failed"};
  },
  seen() { return seen; },
};
