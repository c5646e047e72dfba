// "Ticket par e-mail" in the sale's closing dialog: the address typed here
// queues a request per ticket; the till sends it to the back office with the
// next synchronisation, even if it is offline now.
import { useRef, useState } from "preact/hooks";
import { appelerAction } from "../../api";
import { message } from "../envoi";

export function RecuParEmail(p: { sequences: number[]; email?: string }) {
  const [ouvert, setOuvert] = useState(false);
  const [adresse, setAdresse] = useState(p.email ?? "");
  const [etat, setEtat] = useState<{ texte: string; echec: boolean } | null>(null);
  const [occupe, setOccupe] = useState(false);
  const champ = useRef<HTMLInputElement>(null);

  async function envoyer(ev: Event) {
    ev.preventDefault();
    setOccupe(true);
    setEtat(null);
    try {
      for (const n of p.sequences) await appelerAction("envoyerTicketParEmail", { ticketSeq: n, email: adresse });
      setEtat({ texte: "Le ticket partira par e-mail à la prochaine synchronisation.", echec: false });
    } catch (e) {
      setEtat({ texte: message(e), echec: true });
      champ.current?.focus();
    } finally {
      setOccupe(false);
    }
  }

  if (!ouvert)
    return (
      <button
        class="bouton"
        onClick={() => {
          setOuvert(true);
          setTimeout(() => champ.current?.focus(), 0);
        }}
      >
        ✉️ Ticket par e-mail
      </button>
    );
  return (
    <form noValidate onSubmit={envoyer} onKeyDown={(ev) => ev.key === "Enter" && ev.stopPropagation()} style={{ display: "grid", gap: "6px" }}>
      <label style={{ display: "grid", gap: "4px" }}>
        Adresse e-mail du client
        <input ref={champ} class="champ" type="email" inputMode="email" autoComplete="off" value={adresse} onInput={(e) => setAdresse(e.currentTarget.value)} />
      </label>
      <div style={{ display: "flex", gap: "8px", alignItems: "center", flexWrap: "wrap" }}>
        <button class="bouton" type="submit" disabled={occupe || !adresse.trim()}>
          Envoyer
        </button>
        {etat && (
          <span role={etat.echec ? "alert" : "status"} style={etat.echec ? { color: "var(--danger)" } : undefined}>
            {etat.texte}
          </span>
        )}
      </div>
    </form>
  );
}
