// The prompt sentences handed to an outside assistant, one row per language. They sit in the
// core chunk with the language names rather than in the language tables: the hand-off writes a
// prompt in the meeting's language, whichever language the page itself is in. Serbian in Latin
// letters is the Serbian Cyrillic row transliterated, made the first time it is asked for.

import { transliterateTable } from "./translit";
import type { LanguageCode } from "./codes";
import type { PromptRow } from "./types";

/** Bulgarian: the prompt handed to an outside assistant: the user speaks to it, so it is «ти». */
const bg: PromptRow = {
  get: "Вземи от Веск срещата с идентификатор {id}.",
  promised: "В нея обещах: {what}",
  to: "До: {name}",
  by: "Срок: {when}",
  write:
    "Напиши го на български, от мое име, въз основа на казаното на срещата. Където липсва цена или условие, остави ясно празно място и ми кажи какво да попълня.",
  connect: "Първо искам да свържа Веск с теб – стъпките са на {page}. Преведи ме през тях. След като е свързано, направи следното.",
};

/**
 * The English prompt sentences, asking for the letter in `language` (named in English). A
 * language whose own sentences are not written yet hands the assistant these, so the letter still
 * comes back in the language of the offer.
 */
export function promptsAskingFor(language: string): PromptRow {
  return {
    get: "Get the meeting with id {id} from Vesk.",
    promised: "In it I promised: {what}",
    to: "To: {name}",
    by: "By: {when}",
    write: `Write it in ${language}, in my name, from what was said in the meeting. Where a price or a condition is missing, leave a clear blank and tell me what to fill in.`,
    connect: "First I want to connect Vesk to you — the steps are at {page}. Walk me through them. Once it is connected, do the following.",
  };
}

const en: PromptRow = promptsAskingFor("English");

/** Bosnian: the prompt handed to an outside assistant: the user speaks to it, so it is "ti". */
const bs: PromptRow = {
  get: "Preuzmi iz Veska sastanak čiji je ID {id}.",
  promised: "Moje obećanje sa sastanka: {what}",
  to: "Za: {name}",
  by: "Rok: {when}",
  write:
    "Napiši to na bosanskom, u moje ime, na osnovu onoga što je rečeno na sastanku. Gdje nedostaje cijena ili uslov, ostavi jasno vidljivu prazninu i reci mi šta trebam dopuniti.",
  connect: "Prvo želim povezati Vesk s tobom – koraci su na {page}. Provedi me kroz njih. Kad povezivanje bude gotovo, uradi sljedeće.",
};

/** Czech: the prompt handed to an outside assistant: the user speaks to it, so it is "ty". */
const cs: PromptRow = {
  get: "Načti z Vesku schůzku s ID {id}.",
  promised: "Můj slib ze schůzky: {what}",
  to: "Komu: {name}",
  by: "Termín: {when}",
  write:
    "Napiš to česky, mým jménem, podle toho, co na schůzce zaznělo. Kde chybí cena nebo podmínka, nech jasně viditelné prázdné místo a řekni mi, co mám doplnit.",
  connect: "Nejdřív chci Vesk připojit k tobě – postup je na {page}. Proveď mě jím. Jakmile bude připojení hotové, udělej následující.",
};

/** German: the prompt handed to an outside assistant: the user speaks to it, so it is "du". */
const de: PromptRow = {
  get: "Hol dir aus Vesk die Besprechung mit der ID {id}.",
  promised: "Darin habe ich zugesagt: {what}",
  to: "An: {name}",
  by: "Bis: {when}",
  write:
    "Schreib es auf Deutsch, in meinem Namen, auf Grundlage dessen, was in der Besprechung gesagt wurde. Wo ein Preis oder eine Bedingung fehlt, lass eine deutlich erkennbare Lücke und sag mir, was ich ergänzen muss.",
  connect: "Zuerst möchte ich Vesk mit dir verbinden – die Schritte findest du unter {page}. Führ mich durch sie. Sobald die Verbindung steht, erledige Folgendes.",
};

/** Spanish: the prompt handed to an outside assistant: the user speaks to it as "tú". */
const es: PromptRow = {
  get: "Obtén de Vesk la reunión con el id {id}.",
  promised: "En ella prometí: {what}",
  to: "Para: {name}",
  by: "Plazo: {when}",
  write:
    "Escríbelo en español, en mi nombre, a partir de lo que se dijo en la reunión. Donde falte un precio o una condición, deja un hueco bien visible y dime qué tengo que completar.",
  connect: "Primero quiero conectar Vesk contigo: los pasos están en {page}. Guíame por ellos. Cuando esté conectado, haz lo siguiente.",
};

/** French: the prompt handed to an outside assistant: the user speaks to it, so it is "tu". */
const fr: PromptRow = {
  get: "Récupère dans Vesk la réunion dont l’identifiant est {id}.",
  promised: "J’y ai promis : {what}",
  to: "À : {name}",
  by: "Échéance : {when}",
  write:
    "Rédige-le en français, en mon nom, à partir de ce qui a été dit pendant la réunion. S’il manque un prix ou une condition, laisse un blanc bien visible et dis-moi quoi compléter.",
  connect: "Je veux d’abord te connecter à Vesk – les étapes se trouvent sur {page}. Guide-moi pas à pas. Une fois la connexion établie, fais ce qui suit.",
};

/** Croatian: the prompt handed to an outside assistant: the user speaks to it, so it is "ti". */
const hr: PromptRow = {
  get: "Dohvati iz Veska sastanak čiji je ID {id}.",
  promised: "Moje obećanje sa sastanka: {what}",
  to: "Za: {name}",
  by: "Rok: {when}",
  write:
    "Napiši to na hrvatskom, u moje ime, na temelju onoga što je rečeno na sastanku. Gdje nedostaje cijena ili uvjet, ostavi jasno vidljivu prazninu i reci mi što trebam nadopuniti.",
  connect: "Najprije želim povezati Vesk s tobom – koraci su na {page}. Provedi me kroz njih. Kad povezivanje bude gotovo, učini sljedeće.",
};

/** Italian: the prompt handed to an outside assistant: the user speaks to it, as everywhere, with "tu". */
const it: PromptRow = {
  get: "Recupera da Vesk la riunione con ID {id}.",
  promised: "In quella riunione ho promesso: {what}",
  to: "A: {name}",
  by: "Entro: {when}",
  write:
    "Scrivilo in italiano, a mio nome, in base a ciò che è stato detto nella riunione. Dove manca un prezzo o una condizione, lascia uno spazio ben visibile e dimmi cosa devo completare.",
  connect: "Prima voglio collegarti a Vesk – i passaggi sono su {page}. Guidami passo per passo. Una volta completato il collegamento, fai quanto segue.",
};

/** Hungarian: the prompt handed to an outside assistant: the user speaks to it, so it is "te". */
const hu: PromptRow = {
  get: "Kérd le a Veskből azt a megbeszélést, amelynek az azonosítója: {id}.",
  promised: "Ebben ezt vállaltam: {what}",
  to: "Címzett: {name}",
  by: "Határidő: {when}",
  write:
    "Írd meg magyarul, az én nevemben, a megbeszélésen elhangzottak alapján. Ahol hiányzik egy ár vagy egy feltétel, hagyj jól látható üres helyet, és mondd meg, mit kell kitöltenem.",
  connect: "Először szeretném összekapcsolni veled a Vesket – a lépéseket itt találod: {page}. Vezess végig rajtuk. Ha a kapcsolat létrejött, tedd a következőt.",
};

/** Dutch: the prompt handed to an outside assistant: the user speaks to it as "je". */
const nl: PromptRow = {
  get: "Haal de vergadering met id {id} op uit Vesk.",
  promised: "Daarin heb ik beloofd: {what}",
  to: "Aan: {name}",
  by: "Uiterlijk: {when}",
  write:
    "Schrijf het in het Nederlands, in mijn naam, op basis van wat er in de vergadering is gezegd. Waar een prijs of een voorwaarde ontbreekt, laat je een duidelijk zichtbare open plek en vertel je me wat ik moet invullen.",
  connect: "Eerst wil ik Vesk met je koppelen – de stappen staan op {page}. Loop ze met me door. Zodra de koppeling er is, doe je het volgende.",
};

/** Polish: the prompt handed to an outside assistant: the user speaks to it, so it is "ty". */
const pl: PromptRow = {
  get: "Pobierz z Vesk spotkanie o identyfikatorze {id}.",
  promised: "Moja obietnica z tego spotkania: {what}",
  to: "Do: {name}",
  by: "Termin: {when}",
  write:
    "Napisz to po polsku, w moim imieniu, na podstawie tego, co powiedziano na spotkaniu. Tam, gdzie brakuje ceny lub warunku, zostaw wyraźnie widoczne puste miejsce i powiedz mi, co mam uzupełnić.",
  connect: "Najpierw chcę połączyć z tobą Vesk – kroki są tutaj: {page}. Przeprowadź mnie przez nie. Gdy połączenie będzie gotowe, zrób to, co następuje.",
};

/** Brazilian Portuguese: the prompt handed to an outside assistant: the user speaks to it as "você", as to anyone. */
const ptbr: PromptRow = {
  get: "Pegue no Vesk a reunião com o id {id}.",
  promised: "Nela eu prometi: {what}",
  to: "Para: {name}",
  by: "Prazo: {when}",
  write:
    "Escreva em português do Brasil, em meu nome, com base no que foi dito na reunião. Onde faltar um preço ou uma condição, deixe um espaço em branco bem visível e me diga o que preencher.",
  connect: "Primeiro quero conectar o Vesk a você: os passos estão em {page}. Me guie por eles. Quando estiver conectado, faça o seguinte.",
};

/** European Portuguese: the prompt handed to an outside assistant: the user speaks to it as "tu", as one does to an assistant. */
const pt: PromptRow = {
  get: "Vai buscar ao Vesk a reunião com o id {id}.",
  promised: "Nela prometi: {what}",
  to: "Para: {name}",
  by: "Prazo: {when}",
  write:
    "Escreve em português europeu, em meu nome, com base no que foi dito na reunião. Onde faltar um preço ou uma condição, deixa um espaço em branco bem visível e diz-me o que tenho de preencher.",
  connect: "Primeiro quero ligar o Vesk a ti: os passos estão em {page}. Guia-me por eles. Quando estiver ligado, faz o seguinte.",
};

/** Romanian: the prompt handed to an outside assistant: the user speaks to it as "tu", as one does to an assistant. */
const ro: PromptRow = {
  get: "Ia din Vesk întâlnirea cu id-ul {id}.",
  promised: "În ea am promis: {what}",
  to: "Către: {name}",
  by: "Termen: {when}",
  write:
    "Scrie-l în română, în numele meu, pe baza a ceea ce s-a spus în întâlnire. Acolo unde lipsește un preț sau o condiție, lasă un spațiu gol bine vizibil și spune-mi ce trebuie să completez.",
  connect: "Mai întâi vreau să conectez Vesk la tine – pașii sunt la {page}. Ghidează-mă prin ei. După ce este conectat, fă următoarele.",
};

/** Slovak: the prompt handed to an outside assistant: the user speaks to it, so it is "ty". */
const sk: PromptRow = {
  get: "Načítaj z Vesku stretnutie s ID {id}.",
  promised: "Môj sľub zo stretnutia: {what}",
  to: "Komu: {name}",
  by: "Termín: {when}",
  write:
    "Napíš to po slovensky, v mojom mene, podľa toho, čo na stretnutí zaznelo. Kde chýba cena alebo podmienka, nechaj jasne viditeľné prázdne miesto a povedz mi, čo mám doplniť.",
  connect: "Najprv chcem Vesk pripojiť k tebe – postup je na {page}. Preveď ma ním. Keď bude pripojenie hotové, urob nasledujúce.",
};

/** Turkish: the prompt handed to an outside assistant: the user speaks to it, so it is "sen". */
const tr: PromptRow = {
  get: "Vesk’ten {id} kimlikli toplantıyı al.",
  promised: "Orada şu sözü verdim: {what}",
  to: "Kime: {name}",
  by: "Son tarih: {when}",
  write:
    "Bunu Türkçe yaz, benim adıma, toplantıda söylenenlere dayanarak. Bir fiyat ya da koşul eksikse açıkça görülen bir boşluk bırak ve neyi doldurmam gerektiğini bana söyle.",
  connect: "Önce Vesk’i sana bağlamak istiyorum — adımlar şurada: {page}. Bu adımlarda bana yol göster. Bağlantı kurulunca şunları yap.",
};

/** Greek: the prompt handed to an outside assistant: the user speaks to it, so it is «εσύ». */
const el: PromptRow = {
  get: "Πάρε από το Vesk τη σύσκεψη με αναγνωριστικό {id}.",
  promised: "Σε αυτήν υποσχέθηκα: {what}",
  to: "Προς: {name}",
  by: "Έως: {when}",
  write:
    "Γράψ’ το στα ελληνικά, εκ μέρους μου, με βάση όσα ειπώθηκαν στη σύσκεψη. Όπου λείπει μια τιμή ή ένας όρος, άφησε ένα εμφανές κενό και πες μου τι πρέπει να συμπληρώσω.",
  connect: "Πρώτα θέλω να συνδέσω το Vesk μαζί σου – τα βήματα βρίσκονται στο {page}. Καθοδήγησέ με σε αυτά. Μόλις συνδεθεί, κάνε τα εξής.",
};

/** Macedonian: the prompt handed to an outside assistant: the user speaks to it, so it is «ти». */
const mk: PromptRow = {
  get: "Земи го од Vesk состанокот со ID {id}.",
  promised: "На него ветив: {what}",
  to: "До: {name}",
  by: "До: {when}",
  write:
    "Напиши го на македонски, во мое име, врз основа на она што е кажано на состанокот. Каде што недостасува цена или услов, остави јасна празнина и кажи ми што да дополнам.",
  connect: "Прво сакам да го поврзам Vesk со тебе – чекорите се на {page}. Води ме низ нив. Штом ќе се поврзе, направи го следново.",
};

/** Russian: the prompt handed to an outside assistant: the user speaks to it, so it is «ты». */
const ru: PromptRow = {
  get: "Возьми из Vesk встречу с идентификатором {id}.",
  promised: "Моё обещание на этой встрече: {what}",
  to: "Кому: {name}",
  by: "Срок: {when}",
  write:
    "Напиши это на русском языке от моего имени на основе того, что говорилось на встрече. Где не хватает цены или условия, оставь заметный пропуск и скажи мне, что нужно заполнить.",
  connect: "Сначала я хочу подключить к тебе Vesk — шаги описаны здесь: {page}. Проведи меня по ним. Когда подключение будет готово, сделай следующее.",
};

/** Serbian Cyrillic: the prompt handed to an outside assistant: the user speaks to it, so it is "ти". */
const sr: PromptRow = {
  get: "Преузми из апликације Vesk састанак чији је ID {id}.",
  promised: "Моје обећање са састанка: {what}",
  to: "За: {name}",
  by: "Рок: {when}",
  write:
    "Напиши то на српском, у моје име, на основу онога што је речено на састанку. Где недостаје цена или услов, остави јасно видљиву празнину и реци ми шта треба да допуним.",
  connect: "Прво желим да повежем Vesk са тобом – кораци су на {page}. Проведи ме кроз њих. Када се повезивање заврши, уради следеће.",
};

let srLatn: PromptRow | null = null;

const ROWS: Readonly<Record<Exclude<LanguageCode, "sr-latn">, PromptRow>> = {
  bg, en, bs, cs, de, es, fr, hr, it, hu, nl, pl, "pt-br": ptbr, pt, ro, sk, tr, el, mk, ru, sr,
};

/** The prompt sentences of a language, by its code. */
export function promptRow(code: LanguageCode): PromptRow {
  if (code !== "sr-latn") return ROWS[code];
  srLatn ??= transliterateTable(sr);
  return srLatn;
}
