import { expect, test } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { action, etatCaisse, ouvrirLaVente, unServeurEtUneCaisseParTest, venteEspecesAuScanner } from "./outils";

// "Vérification / Journal" on a small screen, by keyboard: the integrity check
// with its progress, an archive of the month produced, saved as a copy and
// deposited on the server, the copy checked by the auditor's kivano-verifier,
// then one byte changed in a ticket and the verifier naming that ticket.

const banc = unServeurEtUneCaisseParTest();
const LAIT = "3760123400015"; // 1,15 €
const build = process.env.KIVANO_BUILD_DIR ?? resolve(__dirname, "../../build");

function verifier(fichier: string): { code: number; sortie: string } {
  try {
    return { code: 0, sortie: execFileSync(join(build, "core", "fiscal", "kivano-verifier"), [fichier], { encoding: "utf8" }) };
  } catch (e: any) {
    return { code: e.status ?? -1, sortie: String(e.stdout ?? "") + String(e.stderr ?? "") };
  }
}

const tableCrc = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(octets: Buffer): number {
  let c = 0xffffffff;
  for (const o of octets) c = tableCrc[(c ^ o) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// One digit of the first ticket's total changed, the entry's CRC rewritten in
// both headers as someone who knows ZIP would do: only the seals can tell.
function retoucherUnOctet(zip: Buffer): Buffer {
  const b = Buffer.from(zip);
  const nom = Buffer.from("donnees/tickets.jsonl");
  const local = b.indexOf(Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04])]), 0);
  let debut = local;
  while (debut >= 0 && !b.subarray(debut + 30, debut + 30 + nom.length).equals(nom)) debut = b.indexOf(Buffer.from([0x50, 0x4b, 0x03, 0x04]), debut + 4);
  expect(debut).toBeGreaterThanOrEqual(0);
  const taille = b.readUInt32LE(debut + 18);
  const donnees = debut + 30 + b.readUInt16LE(debut + 26) + b.readUInt16LE(debut + 28);
  const total = b.indexOf(Buffer.from('"totalCents":"115"'), donnees);
  expect(total).toBeGreaterThan(donnees);
  expect(total).toBeLessThan(donnees + taille);
  b[total + '"totalCents":"11'.length] = "6".charCodeAt(0);
  const crc = crc32(b.subarray(donnees, donnees + taille));
  b.writeUInt32LE(crc, debut + 14);
  let central = b.indexOf(Buffer.from([0x50, 0x4b, 0x01, 0x02]));
  while (central >= 0 && !b.subarray(central + 46, central + 46 + nom.length).equals(nom)) central = b.indexOf(Buffer.from([0x50, 0x4b, 0x01, 0x02]), central + 4);
  expect(central).toBeGreaterThan(0);
  b.writeUInt32LE(crc, central + 16);
  return b;
}

test("intégrité vérifiée avec sa progression, archive du mois copiée, vérifiée hors caisse puis retouchée", async ({ page }) => {
  const ailleurs = mkdtempSync(join(tmpdir(), "kivano-copie-"));
  try {
    await page.setViewportSize({ width: 1024, height: 700 });
    await ouvrirLaVente(page, banc.caisse, banc.serveur);
    await venteEspecesAuScanner(page, LAIT, 115);

    await page.getByRole("link", { name: "Vérification / Journal" }).focus();
    await page.keyboard.press("Enter");
    const verifierBouton = page.getByRole("button", { name: "Vérifier l'intégrité" });
    await verifierBouton.focus();
    await page.keyboard.press("Enter");
    await expect(page.getByRole("status").filter({ hasText: "Chaînes intègres" })).toContainText("aucune altération");
    const suivi = (await etatCaisse(page)).verificationIntegrite;
    expect(suivi.enCours).toBe(false);
    expect(suivi.ok).toBe(true);
    expect(suivi.checked).toBeGreaterThan(0);

    // The archive of the month (the panel proposes the 1st to today).
    const panneau = page.getByRole("region", { name: "Archives fiscales" });
    await panneau.getByRole("button", { name: "Générer l’archive" }).focus();
    await page.keyboard.press("Enter");
    const statut = panneau.getByRole("status");
    await expect(statut).toContainText("générée et vérifiée : kivano-archive-");
    const nom = (await statut.textContent())!.match(/kivano-archive-\S+\.zip/)![0];
    expect(nom).toMatch(/^kivano-archive-[0-9A-Z]{6}-1-\d{4}-\d{2}-01_\d{4}-\d{2}-\d{2}\.zip$/);
    const copie = join(ailleurs, nom);
    await panneau.getByLabel("Chemin de la copie de l’archive n° 1").focus();
    await page.keyboard.type(copie);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect(statut).toContainText(copie);
    await expect(statut).toContainText(/^Copie enregistrée\s:/);
    await expect(panneau.getByRole("row").filter({ hasText: "Copie enregistrée" })).toHaveCount(1);

    // Deposited on the server by the next synchronisation, confirmed once the server has checked it.
    await panneau.getByRole("button", { name: "Déposer au serveur" }).focus();
    await page.keyboard.press("Enter");
    await expect(statut).toContainText("mise en dépôt");
    await expect
      .poll(async () => (await action(page, "listerArchivesFiscales")).archives[0].etat, { timeout: 30_000 })
      .toBe("CONFIRMEE");

    // The whole page fits the small screen.
    const largeur = await page.evaluate(() => document.documentElement.scrollWidth);
    expect(largeur).toBeLessThanOrEqual(1024);

    // On the auditor's side, without the till.
    const saine = verifier(copie);
    expect(saine.code, saine.sortie).toBe(0);
    expect(saine.sortie).toContain("aucune anomalie");

    const retouchee = join(ailleurs, "retouchee.zip");
    writeFileSync(retouchee, retoucherUnOctet(readFileSync(copie)));
    const refus = verifier(retouchee);
    expect(refus.code, refus.sortie).toBe(1);
    expect(refus.sortie).toContain("ticket 1 : le contenu ne correspond pas à son empreinte — enregistrement modifié");

    // The panel reads the same file the same way.
    await panneau.getByLabel("Fichier d’archive à vérifier").focus();
    await page.keyboard.type(retouchee);
    await page.keyboard.press("Enter");
    await expect(statut).toContainText(/✗ Archive REFUSÉE — ticket 1\s: le contenu ne correspond pas à son empreinte/);
  } finally {
    rmSync(ailleurs, { recursive: true, force: true });
  }
});
