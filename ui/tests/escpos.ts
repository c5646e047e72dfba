// Reads back what a receipt printer was sent: the text lines (PC858 decoded),
// the QR payloads, cuts and drawer pulses. Only the commands the till uses
// are known; anything else is an error so that a stray byte does not pass.
const PC858: Record<number, string> = {
  128: "Ç", 129: "ü", 130: "é", 131: "â", 132: "ä", 133: "à", 134: "å", 135: "ç", 136: "ê", 137: "ë", 138: "è", 139: "ï", 140: "î", 141: "ì",
  142: "Ä", 143: "Å", 144: "É", 145: "æ", 146: "Æ", 147: "ô", 148: "ö", 149: "ò", 150: "û", 151: "ù", 152: "ÿ", 153: "Ö", 154: "Ü", 155: "ø",
  156: "£", 157: "Ø", 160: "á", 161: "í", 162: "ó", 163: "ú", 164: "ñ", 165: "Ñ", 168: "¿", 174: "«", 175: "»", 181: "Á", 182: "Â", 183: "À",
  184: "©", 210: "Ê", 211: "Ë", 212: "È", 213: "€", 214: "Í", 215: "Î", 216: "Ï", 224: "Ó", 225: "ß", 226: "Ô", 227: "Ò", 230: "µ", 233: "Ú",
  234: "Û", 235: "Ù", 248: "°", 250: "·", 253: "²",
};

export interface Imprime {
  lignes: string[];
  qr: string[];
  coupes: number;
  tiroirs: number;
}

const texte = (o: number[]) => o.map((b) => (b < 128 ? String.fromCharCode(b) : PC858[b] ?? "\u0000")).join("");

export function lireEscPos(octets: number[]): Imprime {
  const r: Imprime = { lignes: [], qr: [], coupes: 0, tiroirs: 0 };
  let courante: number[] = [];
  let i = 0;
  const prendre = (n: number) => {
    if (i + n > octets.length) throw new Error(`commande tronquée à l'octet ${i}`);
    const o = octets.slice(i, i + n);
    i += n;
    return o;
  };
  while (i < octets.length) {
    const b = octets[i++];
    if (b === 10) {
      // A two-column text is several lines in one "line" call.
      r.lignes.push(...texte(courante).split("\n"));
      courante = [];
    } else if (b === 27) {
      const c = prendre(1)[0];
      if (c === 64) continue; // initialise
      else if (c === 116 || c === 97 || c === 69 || c === 100) prendre(1); // code page, align, bold, feed
      else if (c === 112) {
        prendre(3);
        r.tiroirs++;
      } else throw new Error(`ESC ${c} inconnu à l'octet ${i - 2}`);
    } else if (b === 29) {
      const c = prendre(1)[0];
      if (c === 33) prendre(1); // size
      else if (c === 86) {
        prendre(2);
        r.coupes++;
      } else if (c === 40) {
        const [k, pL, pH] = prendre(3);
        if (k !== 107) throw new Error(`GS ( ${k} inconnu`);
        const corps = prendre(pL + pH * 256);
        if (corps[0] === 49 && corps[1] === 80) r.qr.push(texte(corps.slice(3)));
      } else if (c === 104 || c === 119 || c === 72) prendre(1);
      else if (c === 107) {
        const [, n] = prendre(2);
        prendre(n);
      } else if (c === 118) {
        const [, , xL, xH, yL, yH] = prendre(6);
        prendre((xL + xH * 256) * (yL + yH * 256));
      } else throw new Error(`GS ${c} inconnu à l'octet ${i - 2}`);
    } else {
      courante.push(b);
    }
  }
  if (courante.length) r.lignes.push(texte(courante));
  return r;
}
