// Reads back what a receipt printer was sent, through a third-party ESC/POS
// parser (npos) and a third-party PC858 table (iconv-lite): the text lines,
// the QR and CODE128 payloads, raster logos, cuts and drawer pulses. The parser refuses any command it
// does not know, so a stray byte does not pass.
import { createRequire } from "node:module";
import iconv from "iconv-lite";

const require = createRequire(import.meta.url);
const Parser = require("npos/lib/parser");
const reglesNpos = require("npos/lib/parser/rules");

interface Noeud {
  ascii: string;
  fn?: string;
  offset: number;
  length: number;
}

// npos knows GS ( K but not the 2D-code function GS ( k: same length rule.
const regles = { ...reglesNpos, [0x1d]: { ...reglesNpos[0x1d], "(k": [0, "d16"] } };
const analyseur = new Parser(regles);

export interface Imprime {
  lignes: string[];
  qr: string[];
  codes128: string[];
  logos: string[];
  coupes: number;
  tiroirs: number;
}

const pc858 = (o: Buffer) => iconv.decode(o, "cp858");

export function lireEscPos(octets: number[]): Imprime {
  const brut = Buffer.from(octets);
  const ast = analyseur.analyze(brut) as { error?: Error; tree: Noeud[] | null };
  if (ast.error || !ast.tree) throw new Error(`flux ESC/POS illisible : ${ast.error?.message}`);
  const r: Imprime = { lignes: [], qr: [], codes128: [], logos: [], coupes: 0, tiroirs: 0 };
  let texte = "";
  for (const n of ast.tree) {
    const corps = brut.subarray(n.offset, n.offset + n.length);
    if (n.ascii === "STX") texte += pc858(corps);
    else if (n.ascii === "GS" && n.fn === "V") r.coupes++;
    else if (n.ascii === "ESC" && n.fn === "p") r.tiroirs++;
    else if (n.ascii === "GS" && n.fn === "(k") {
      // GS ( k pL pH 49 80 48 data…: the payload stored for printing.
      const d = corps.subarray(5);
      if (d[0] === 49 && d[1] === 80) r.qr.push(pc858(d.subarray(3)));
    } else if (n.ascii === "GS" && n.fn === "k") {
      // GS k 73 n {B data: the code set prefix is not part of the payload.
      const d = corps.subarray(4, 4 + corps[3]);
      r.codes128.push(pc858(d[0] === 0x7b ? d.subarray(2) : d));
    } else if (n.ascii === "GS" && n.fn === "v0") {
      // GS v 0 m xL xH yL yH: width in bytes of 8 dots, height in dots.
      r.logos.push(`${corps.readUInt16LE(4) * 8}x${corps.readUInt16LE(6)}`);
    }
  }
  const lignes = texte.split("\n");
  if (lignes[lignes.length - 1] === "") lignes.pop();
  r.lignes = lignes;
  return r;
}
