// Bundles the interface into dist/: index.html, app.js, app.css.
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";

mkdirSync("dist", { recursive: true });
await build({
  entryPoints: ["src/main.tsx"],
  bundle: true,
  minify: true,
  sourcemap: false,
  target: ["chrome110"],
  outfile: "dist/app.js",
  jsx: "automatic",
  jsxImportSource: "preact",
  loader: { ".css": "css" },
  logLevel: "warning",
  // The version the settings screen shows.
  define: { __KIVANO_VERSION__: JSON.stringify(JSON.parse(readFileSync("package.json", "utf8")).version) },
});
copyFileSync("src/index.html", "dist/index.html");
console.log("interface construite dans ui/dist");
