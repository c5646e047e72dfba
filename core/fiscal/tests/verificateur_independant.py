#!/usr/bin/env python3
"""Independent check of sealed tickets, journal entries and closures.

Written from the published canonical-record rules only (field lists, value
encodings, canonical text, SHA-256 of the text, Ed25519 over the 64 ASCII
characters of the hash, chaining), with nothing shared with the till's code.

Usage: verificateur_independant.py records.json
records.json: {"publicKeyHex": "...", "tickets": [stored tickets in order],
               "jet": [stored journal entries in order],
               "closures": [daily closures], "periodic": [periodic closures]}
Closures are hashed on every field but hash and signature; a daily closure
with bounds must name the hash of its last ticket.
Exit status 0 when every record checks, 1 otherwise (one line per problem).
"""
import decimal
import hashlib
import json
import math
import os
import re
import subprocess
import sys
import tempfile

GENESE = "0" * 64
MONTANT = re.compile(r"^-?(0|[1-9][0-9]*)$")


def est_montant(nom):
    return nom.endswith("Cents") or nom.endswith("Milli") or nom.endswith("Ppm")


# ---- canonical text ----------------------------------------------------------

def texte(s):
    out = ['"']
    for ch in s:
        c = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif c == 0x08:
            out.append("\\b")
        elif c == 0x0C:
            out.append("\\f")
        elif c == 0x0A:
            out.append("\\n")
        elif c == 0x0D:
            out.append("\\r")
        elif c == 0x09:
            out.append("\\t")
        elif c < 0x20 or 0xD800 <= c <= 0xDFFF:
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def nombre(x):
    """A JSON number as a JSON writer lays it out: shortest round-trip digits,
    plain notation from 1e-6 up to 1e21, exponent notation outside."""
    if isinstance(x, int):
        return str(x)
    if not math.isfinite(x):
        raise ValueError("nombre non fini")
    if x == 0:
        return "0"
    signe = "-" if x < 0 else ""
    d = decimal.Decimal(repr(abs(x))).normalize()
    _, chiffres, exposant = d.as_tuple()
    ch = "".join(str(c) for c in chiffres)
    k = len(ch)
    n = exposant + k
    if k <= n <= 21:
        corps = ch + "0" * (n - k)
    elif 0 < n <= 21:
        corps = ch[:n] + "." + ch[n:]
    elif -6 < n <= 0:
        corps = "0." + "0" * (-n) + ch
    else:
        e = n - 1
        corps = ch[0] + ("." + ch[1:] if k > 1 else "") + ("e+" if e >= 0 else "e-") + str(abs(e))
    return signe + corps


def cle_utf16(k):
    return k.encode("utf-16-be", "surrogatepass")


def canonique(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, (int, float)):
        return nombre(v)
    if isinstance(v, str):
        return texte(v)
    if isinstance(v, list):
        return "[" + ",".join(canonique(e) for e in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(texte(k) + ":" + canonique(v[k]) for k in sorted(v, key=cle_utf16)) + "}"
    raise ValueError("type non supporté : %r" % type(v))


# ---- field lists -------------------------------------------------------------

CHAMPS_TICKET = ["registerId", "sequenceNumber", "ticketType", "businessDate", "timestampUtc",
                 "tzOffsetMin", "operatorId", "operatorLabel", "operatorRole", "customerId",
                 "originTicketId", "correction", "lines", "totals", "payments", "prevHash",
                 "softwareVersion"]
TOUJOURS_TICKET = set(CHAMPS_TICKET) - {"correction"}
CHAMPS_LIGNE = ["variantId", "label", "qtyMilli", "unitPriceCents", "unitPriceMilliCents", "vatRatePpm",
                "lineTotalCents", "discountCents", "discountLabel", "remiseLigneCents", "remiseLigneLabel",
                "costCents", "giftCardIssue", "ecoTaxeCents", "formatId", "qtyBaseMilli", "acompte"]
CHAMPS_REGLEMENT = ["method", "amountCents", "instrumentRef", "excedentNonRenduCents"]
CHAMPS_TAUX = ["ratePpm", "ttcCents", "htCents", "vatCents"]
CHAMPS_JET = ["registerId", "sequenceNumber", "eventType", "occurredAtUtc", "operatorId",
              "payloadCanonical", "softwareVersion", "prevHash"]


def garder(o, champs):
    return {k: o[k] for k in champs if k in o}


def projection_ticket(t, problemes):
    for k in TOUJOURS_TICKET:
        if k not in t:
            problemes.append("champ toujours présent absent : " + k)
    r = garder(t, CHAMPS_TICKET)
    if "lines" in r:
        r["lines"] = [garder(l, CHAMPS_LIGNE) for l in r["lines"]]
        for l in r["lines"]:
            if "acompte" in l and isinstance(l["acompte"], dict):
                l["acompte"] = garder(l["acompte"], ["acompteId", "mouvementId", "role"])
    if "payments" in r:
        r["payments"] = [garder(p, CHAMPS_REGLEMENT) for p in r["payments"]]
    if "totals" in r:
        tot = garder(r["totals"], ["totalCents", "byRate"])
        tot["byRate"] = [garder(x, CHAMPS_TAUX) for x in tot.get("byRate", [])]
        r["totals"] = tot
    return r


def verifier_montants(v, chemin, problemes):
    """Amounts are decimal texts; absent fields are left out, never null or empty."""
    if isinstance(v, dict):
        for k, x in v.items():
            if est_montant(k):
                valeurs = x if isinstance(x, list) else [x]
                for e in valeurs:
                    if not (isinstance(e, str) and MONTANT.match(e) and e != "-0"):
                        problemes.append("%s.%s : montant mal écrit %r" % (chemin, k, e))
            else:
                verifier_montants(x, chemin + "." + k, problemes)
    elif isinstance(v, list):
        for i, e in enumerate(v):
            verifier_montants(e, "%s[%d]" % (chemin, i), problemes)


# ---- signature ---------------------------------------------------------------

def verifier_signature(hash_hex, signature_hex, cle_hex):
    try:
        cle = bytes.fromhex(cle_hex)
        sig = bytes.fromhex(signature_hex)
    except ValueError:
        return False
    if len(cle) != 32 or len(sig) != 64:
        return False
    try:
        from cryptography.exceptions import InvalidSignature
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
    except ImportError:
        return verifier_signature_openssl(hash_hex.encode("ascii"), sig, cle)
    try:
        Ed25519PublicKey.from_public_bytes(cle).verify(sig, hash_hex.encode("ascii"))
        return True
    except InvalidSignature:
        return False


def verifier_signature_openssl(message, sig, cle):
    import base64
    der = bytes.fromhex("302a300506032b6570032100") + cle
    pem = b"-----BEGIN PUBLIC KEY-----\n" + base64.b64encode(der) + b"\n-----END PUBLIC KEY-----\n"
    with tempfile.TemporaryDirectory() as d:
        chemins = {}
        for nom, octets in (("cle.pem", pem), ("msg", message), ("sig", sig)):
            chemins[nom] = os.path.join(d, nom)
            with open(chemins[nom], "wb") as f:
                f.write(octets)
        r = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", chemins["cle.pem"], "-rawin",
                            "-in", chemins["msg"], "-sigfile", chemins["sig"]], capture_output=True)
        return r.returncode == 0


# ---- chains ------------------------------------------------------------------

def verifier_chaine(nom, enregistrements, projection, cle, problemes, champ_seq="sequenceNumber"):
    precedent, attendu = GENESE, 1
    for e in enregistrements:
        seq = e.get(champ_seq)
        ici = "%s n° %s" % (nom, seq)
        locaux = []
        texte_canonique = canonique(projection(e, locaux))
        problemes.extend(ici + " : " + p for p in locaux)
        h = hashlib.sha256(texte_canonique.encode("utf-8")).hexdigest()
        if h != e.get("hash"):
            problemes.append(ici + " : empreinte recalculée ≠ empreinte stockée")
        elif not verifier_signature(h, e.get("signature", ""), cle):
            problemes.append(ici + " : signature invalide")
        if e.get("prevHash") != precedent:
            problemes.append(ici + " : chaînage rompu")
        if seq != attendu:
            problemes.append(ici + " : séquence attendue %d" % attendu)
        precedent, attendu = e.get("hash"), (seq if isinstance(seq, int) else attendu) + 1


def projection_jet(e, problemes):
    r = garder(e, CHAMPS_JET)
    charge = e.get("payloadCanonical")
    try:
        if canonique(json.loads(charge)) != charge:
            problemes.append("payloadCanonical n'est pas un texte canonique")
        verifier_montants(json.loads(charge), "payload", problemes)
    except (TypeError, ValueError) as err:
        problemes.append("payloadCanonical illisible : %s" % err)
    return r


def projection_cloture(c, problemes):
    r = {k: v for k, v in c.items() if k not in ("hash", "signature")}
    verifier_montants(r, "clôture", problemes)
    return r


def verifier_ancres(clotures, tickets, problemes):
    par_seq = {t.get("sequenceNumber"): t for t in tickets}
    for z in clotures:
        fin = z.get("seqTo")
        if fin is None:
            continue
        t = par_seq.get(fin)
        if t is None or t.get("hash") != z.get("headHash"):
            problemes.append("clôture n° %s : headHash ≠ empreinte du ticket %s" % (z.get("closureSeq"), fin))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        donnees = json.load(f)
    cle = donnees["publicKeyHex"]
    problemes = []

    def projection_ticket_verifiee(t, locaux):
        r = projection_ticket(t, locaux)
        verifier_montants(r, "ticket", locaux)
        return r

    verifier_chaine("ticket", donnees.get("tickets", []), projection_ticket_verifiee, cle, problemes)
    verifier_chaine("journal", donnees.get("jet", []), projection_jet, cle, problemes)
    verifier_chaine("clôture", donnees.get("closures", []), projection_cloture, cle, problemes, "closureSeq")
    verifier_chaine("clôture périodique", donnees.get("periodic", []), projection_cloture, cle, problemes,
                    "closureSeq")
    if "closures" in donnees:
        verifier_ancres(donnees["closures"], donnees.get("tickets", []), problemes)
    for p in problemes:
        print(p)
    n = sum(len(donnees.get(k, [])) for k in ("tickets", "jet", "closures", "periodic"))
    print("%d enregistrement(s), %d problème(s)" % (n, len(problemes)))
    return 1 if problemes else 0


if __name__ == "__main__":
    sys.exit(main())
