// French typography on everything the window shows, whichever screen or
// till message the text comes from: a narrow no-break space before « : ; ! ? »
// and inside the quotes, and the minus sign in a negative amount. Text in
// fields, code and the marked raw blocks ([data-brut]) is left as typed.
const ESPACE = "\u202f";

export function typographier(t: string): string {
  return (
    t
      // "mot :" and "mot:" before a space or the end; never in times (12:30) nor addresses (http://).
      .replace(/[ \u00a0]([:;!?])(?=\s|$|»|\))/g, `${ESPACE}$1`)
      .replace(/([A-Za-zÀ-ÿ)])([:;!?])(?=\s|$)/g, `$1${ESPACE}$2`)
      .replace(/«[ \u00a0\u202f]?/g, `«${ESPACE}`)
      .replace(/[ \u00a0\u202f]?»/g, `${ESPACE}»`)
      // -12,30 € → −12,30 €
      .replace(/(^|[\s(:])-(?=\d[\d\s\u202f]*,\d{2}\s?€)/g, "$1−")
  );
}

function exclu(n: Node): boolean {
  const parent = n.parentElement;
  return !parent || !!parent.closest("input, textarea, code, pre, script, style, [data-brut], [contenteditable]");
}

function corriger(n: Node) {
  if (n.nodeType === Node.TEXT_NODE) {
    if (exclu(n)) return;
    const avant = n.nodeValue ?? "";
    const apres = typographier(avant);
    if (apres !== avant) n.nodeValue = apres;
    return;
  }
  if (n.nodeType !== Node.ELEMENT_NODE) return;
  const parcours = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
  for (let t = parcours.nextNode(); t; t = parcours.nextNode()) corriger(t);
}

export function installerTypographie(racine: HTMLElement = document.body) {
  corriger(racine);
  new MutationObserver((changements) => {
    for (const c of changements) {
      if (c.type === "characterData") corriger(c.target);
      else c.addedNodes.forEach(corriger);
    }
  }).observe(racine, { subtree: true, childList: true, characterData: true });
}
