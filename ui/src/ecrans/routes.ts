// Screens of the application shell. One line per screen; a route whose
// screen is not built is not listed.
import type { ComponentType } from "preact";
import { Vente } from "./Vente";
import { Promotions } from "./Promotions";
import { Catalogue } from "./Catalogue";
import { Verification } from "./Verification";
import { Session } from "./session/Session";
import { Caissiers } from "./poste/Caissiers";
import { Droits } from "./poste/Droits";
import { Clotures } from "./session/Clotures";
import { Reglages } from "./Reglages";
import { TicketImprimante } from "./reglages/TicketImprimante";
import { Synchronisation } from "./reglages/Synchronisation";
import { Historique } from "./retours/Historique";
import { Retours } from "./retours/Retours";

export interface Route {
  chemin: string;
  titre: string;
  composant: ComponentType<{ params: Record<string, string> }>;
}

export const routes: Route[] = [
  { chemin: "/vente", titre: "Vente", composant: Vente },
  { chemin: "/promotions", titre: "Promotions", composant: Promotions },
  { chemin: "/catalogue", titre: "Catalogue", composant: Catalogue },
  { chemin: "/catalogue/creer/:code", titre: "Catalogue", composant: Catalogue },
  { chemin: "/verification", titre: "Vérification / Journal", composant: Verification },
  { chemin: "/session", titre: "Session de caisse", composant: Session },
  { chemin: "/clotures", titre: "Clôtures", composant: Clotures },
  { chemin: "/caissiers", titre: "Caissiers", composant: Caissiers },
  { chemin: "/droits", titre: "Qui voit quoi", composant: Droits },
  { chemin: "/reglages", titre: "Réglages", composant: Reglages },
  { chemin: "/reglages/ticket-imprimante", titre: "Ticket & imprimante", composant: TicketImprimante },
  { chemin: "/reglages/synchronisation", titre: "Synchronisation", composant: Synchronisation },
  { chemin: "/historique", titre: "Historique", composant: Historique },
  { chemin: "/retours", titre: "Retours", composant: Retours },
  { chemin: "/retours/:seq", titre: "Retours", composant: Retours },
  { chemin: "/retours/:registre/:seq", titre: "Retours", composant: Retours },
];
