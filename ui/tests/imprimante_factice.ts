// A network receipt printer for the tests: one entry per connection, the
// bytes received until the till closed it.
import { createServer, type Server } from "node:net";

export async function imprimanteFactice(): Promise<{ port: number; travaux: number[][]; serveur: Server }> {
  const travaux: number[][] = [];
  const serveur = createServer((s) => {
    const recu: number[] = [];
    s.on("data", (d) => recu.push(...d));
    s.on("close", () => travaux.push(recu));
  });
  await new Promise<void>((ok) => serveur.listen(0, "127.0.0.1", ok));
  const adresse = serveur.address();
  return { port: typeof adresse === "object" && adresse ? adresse.port : 0, travaux, serveur };
}

// Two columns on an 80 mm ticket: the right text ends at the last column.
export const deux = (gauche: string, droite: string, colonnes = 42) =>
  gauche + " ".repeat(colonnes - gauche.length - droite.length) + droite;
