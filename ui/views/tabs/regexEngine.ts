// The pattern engine as a module of its own, so that it loads apart from the app script (logMarks).
export { RE2JS } from "re2js";
