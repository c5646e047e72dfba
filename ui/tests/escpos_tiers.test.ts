import { expect, test } from "@playwright/test";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { lireEscPos } from "./escpos";

// Every printout laid out by the printing suite (sale ticket at 80 and 58 mm,
// duplicate, gift receipt, refund, vouchers, test ticket, control count,
// account receipt, X, cash report, Z, logo, QR and CODE128) read again by a
// third-party ESC/POS parser: it must accept the whole stream and find the
// same text, codes, logos and cuts as the suite's own reader.
const build = process.env.KIVANO_BUILD_DIR ?? resolve(__dirname, "../../build");

test("les impressions se relisent avec un décodeur ESC/POS tiers", () => {
  const dossier = mkdtempSync(join(tmpdir(), "kivano-escpos-"));
  try {
    const suite = spawnSync(join(build, "core/impression/kivano_impression_tests"), {
      env: { ...process.env, KIVANO_ECHANTILLONS_ESCPOS: dossier },
      encoding: "utf8",
    });
    expect(suite.status, suite.stdout + suite.stderr).toBe(0);
    const flux = readdirSync(dossier).filter((f) => f.endsWith(".bin"));
    expect(flux).not.toHaveLength(0);
    let qr = 0, codes = 0, logos = 0;
    for (const f of flux) {
      const attendu = JSON.parse(readFileSync(join(dossier, f.replace(/\.bin$/, ".json")), "utf8"));
      const lu = lireEscPos([...readFileSync(join(dossier, f))]);
      expect(lu, f).toEqual(attendu);
      qr += lu.qr.length;
      codes += lu.codes128.length;
      logos += lu.logos.length;
    }
    // The samples include each kind of code the printouts use.
    expect(qr && codes && logos).toBeTruthy();
  } finally {
    rmSync(dossier, { recursive: true, force: true });
  }
});
