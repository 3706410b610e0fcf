// ESLint over the project's JavaScript: the package (js/src), its tests,
// the benchmark and the pages' examples. The test `eslint` runs it from the
// top of the tree with js/dev's packages (their lockfile), so the patterns
// below are relative to the top.
import js from "@eslint/js";
import markdown from "@eslint/markdown";
import globals from "globals";

const modules = ["js/*.mjs", "js/src/**/*.mjs", "js/test/**/*.mjs", "bench/**/*.mjs"];
const examples = ["README.md", "docs/**/*.md", "js/README.md"];

export default [
  { ignores: ["**/build/**", "**/node_modules/**"] },
  { files: modules, ...js.configs.recommended },
  {
    files: modules,
    languageOptions: { ecmaVersion: "latest", sourceType: "module", globals: globals.node },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "no-unused-vars": "error",
      eqeqeq: "error", // the code never leans on == null
      "no-shadow": "error",
      "no-use-before-define": ["error", { functions: false, classes: false, variables: false }],
      "no-var": "error",
      "prefer-const": "error",
      "no-implicit-globals": "error",
      "no-throw-literal": "error",
    },
  },
  // The package runs in Node and in browsers alike: only the globals both have.
  { files: ["js/src/**/*.mjs"], languageOptions: { globals: globals["shared-node-browser"] } },
  // The callbacks given to a page's evaluate() run in the browser.
  {
    files: ["js/test/browser.mjs", "js/test/bundle.mjs", "bench/js_bench.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  // The pages' ```js blocks, as a user copies them into a module.
  { files: examples, plugins: { markdown }, processor: "markdown/markdown" },
  {
    files: ["**/*.md/*.js"],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: "latest", sourceType: "module", globals: globals.node },
  },
];
