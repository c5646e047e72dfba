import { expect, test } from "@playwright/test";
import {
  BON_DEJA_APPLIQUE,
  BON_ENGAGE_AILLEURS,
  DEJA_SOLDE,
  MONTANT_DONNE_NUL,
  MONTANT_DONNE_REQUIS,
  MONTANT_NUL,
  type Entree,
  ajouter,
  ajouterBon,
  avertissementTitres,
  demi,
  engagements,
  reste,
} from "../src/ecrans/vente/reglement";
import { MONTANT_ILLISIBLE } from "../src/ecrans/vente/saisie";

// The payment dialog's arithmetic, without a browser.

test("chaque moyen impute au plus le reste ; seules les espèces rendent la monnaie", () => {
  const cas: { methode: any; texte: string; deja?: Entree[]; entree: Entree; rendu: number }[] = [
    { methode: "cash", texte: "20", entree: { method: "cash", amountCents: 1230 }, rendu: 770 },
    { methode: "cash", texte: "5,50", entree: { method: "cash", amountCents: 550 }, rendu: 0 },
    { methode: "card", texte: "", entree: { method: "card", amountCents: 1230 }, rendu: 0 },
    { methode: "card", texte: "50", entree: { method: "card", amountCents: 1230 }, rendu: 0 },
    { methode: "check", texte: "10", entree: { method: "check", amountCents: 1000 }, rendu: 0 },
    { methode: "meal_card", texte: "", deja: [{ method: "card", amountCents: 1000 }], entree: { method: "meal_card", amountCents: 230 }, rendu: 0 },
    { methode: "credit", texte: "12.3", entree: { method: "credit", amountCents: 1230 }, rendu: 0 },
  ];
  for (const c of cas) {
    const a = ajouter(1230, c.deja ?? [], c.methode, c.texte);
    expect(a, `${c.methode} « ${c.texte} »`).toEqual({ ok: true, entree: c.entree, renduCents: c.rendu, avis: null });
  }
});

test("un titre-restaurant papier au-dessus du reste garde l’excédent non rendu", () => {
  const a = ajouter(850, [], "meal_voucher", "10");
  expect(a).toEqual({
    ok: true,
    entree: { method: "meal_voucher", amountCents: 850, excedentNonRenduCents: 150 },
    renduCents: 0,
    avis: "Titre-restaurant de 10,00 € pour 8,50 € restant dû : 1,50 € ne seront pas rendus (la monnaie ne se rend pas sur un titre-restaurant).",
  });
  // The ceiling counts what the vouchers are worth, excess included: 24,00 + 1,50 > 25,00.
  const avertissement = "Plus de 25,00 € en titres-restaurant papier sur ce ticket : le plafond journalier d'un salarié est de 25,00 €.";
  expect(avertissementTitres([{ method: "meal_voucher", amountCents: 2500 }])).toBeNull();
  expect(avertissementTitres([{ method: "meal_voucher", amountCents: 2400 }, { method: "meal_voucher", amountCents: 50, excedentNonRenduCents: 100 }])).toBe(
    avertissement,
  );
  expect(avertissementTitres([{ method: "meal_card", amountCents: 4000 }])).toBeNull();
});

test("saisies refusées avec leur message, rien d’ajouté", () => {
  const cas: [any, string, string][] = [
    ["cash", "", MONTANT_DONNE_REQUIS],
    ["cash", "  ", MONTANT_DONNE_REQUIS],
    ["cash", "0", MONTANT_DONNE_NUL],
    ["card", "0,00", MONTANT_NUL],
    ["cash", "19,999", MONTANT_ILLISIBLE],
    ["card", "-5", MONTANT_ILLISIBLE],
    ["cash", "20 €", MONTANT_ILLISIBLE],
    ["check", "1e3", MONTANT_ILLISIBLE],
  ];
  for (const [m, t, message] of cas) expect(ajouter(1230, [], m, t), `${m} « ${t} »`).toEqual({ ok: false, message });
  expect(ajouter(1230, [{ method: "card", amountCents: 1230 }], "cash", "5")).toEqual({ ok: false, message: DEJA_SOLDE });
  expect(reste(1230, [{ method: "card", amountCents: 1230 }])).toBe(0);
});

test("raccourcis : la moitié tronque les centimes", () => {
  expect([demi(1231), demi(1230), demi(1)]).toEqual([615, 615, 0]);
});

test("un bon : moyen choisi par le bon, solde engagé ailleurs déduit, pas deux fois", () => {
  const bon = { avoirId: "a1", carteCadeau: false, soldeUtilisableCents: 3000 };
  expect(ajouterBon(1200, [], bon)).toMatchObject({ ok: true, entree: { method: "voucher", amountCents: 1200, avoirId: "a1" } });
  expect(ajouterBon(5000, [], { ...bon, carteCadeau: true }, 1000)).toMatchObject({ ok: true, entree: { method: "gift_card", amountCents: 2000 } });
  expect(ajouterBon(1200, [{ method: "voucher", amountCents: 100, avoirId: "a1" }], bon)).toEqual({ ok: false, message: BON_DEJA_APPLIQUE });
  expect(ajouterBon(1200, [], bon, 3000)).toEqual({ ok: false, message: BON_ENGAGE_AILLEURS });
  const e = engagements([[{ method: "voucher", amountCents: 700, avoirId: "a1" }], [{ method: "cash", amountCents: 5 }, { method: "voucher", amountCents: 300, avoirId: "a1" }]]);
  expect(e.get("a1")).toBe(1000);
});
