import { expect, test } from "@playwright/test";
import { typographier } from "../src/typographie";
import { isoDepuisFrancais } from "../src/ecrans/commun/ChampDate";

// French typography and French dates, without a browser.

const F = "\u202f";

test("espace fine avant « : ; ! ? », dans les guillemets, signe moins ; appliqué deux fois, rien ne change", () => {
  const cas: [string, string][] = [
    ["Code-barres inconnu : 123.", `Code-barres inconnu${F}: 123.`],
    ["Ticket 12 : payé", `Ticket 12${F}: payé`],
    ["Total: 5", `Total${F}: 5`],
    ["Vraiment ?", `Vraiment${F}?`],
    ["«En attente»", `«${F}En attente${F}»`],
    ["« En attente »", `«${F}En attente${F}»`],
    ["Écart -15,00 €", "Écart −15,00 €"],
    // Left alone: times, addresses, hyphenated words, ranges.
    ["Ouvert à 12:30", "Ouvert à 12:30"],
    ["http://exemple.fr", "http://exemple.fr"],
    ["demi-écrémé", "demi-écrémé"],
    ["REG-12,00", "REG-12,00"],
  ];
  for (const [avant, apres] of cas) {
    expect(typographier(avant), avant).toBe(apres);
    expect(typographier(apres), `deux fois : ${avant}`).toBe(apres);
  }
});

test("date jj/mm/aaaa lue en aaaa-mm-jj ; date impossible refusée", () => {
  expect(isoDepuisFrancais("05/03/2026")).toBe("2026-03-05");
  expect(isoDepuisFrancais("5/3/2026")).toBe("2026-03-05");
  expect(isoDepuisFrancais("29/02/2024")).toBe("2024-02-29");
  for (const t of ["29/02/2026", "31/04/2026", "2026-03-05", "05/03/26", ""]) expect(isoDepuisFrancais(t), t).toBeNull();
});
