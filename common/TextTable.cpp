/*
 * Holds the interface texts as a flat row-major table of UTF-8 literals, six languages per row,
 * plus a process-wide language index that picks the column. SetTextLanguage stores the index in an
 * atomic, so a thread calling GetText reads a whole value without locking; GetText reads it once,
 * checks row and language against the table's bounds, and decodes the chosen literal into a
 * QString. The static assertion stops the build when the source is not read as UTF-8, since the
 * accented literals would otherwise be stored as different bytes.
 */
#include "common/TextTable.h"

#include <atomic>

// The literals below are UTF-8; a compiler reading this file in another
// character set would garble the accented letters.
static_assert(sizeof("é") == 3, "source must be compiled as UTF-8");

// Texts are exact, trailing blanks included: callers append a release number
// behind row 3.
// clang-format off
const char *const TextTable[kTextRows * kLanguages] = {
    // 0
    "Waiting connection...",
    "Attente connection...",
    "Attesa connessione...",
    "Warte auf Verbindung...",
    "Oczekujące połączenie...",
    "Atendiendo conexion...",
    // 1
    "Hardware connected",
    "Matériel connecté",
    "Hardware connesso",
    "Hardware vebunden",
    "Urządzenie podłączone",
    "Unidad conectada",
    // 2
    "Configuration Error",
    "Erreur Configuration",
    "Errore di configurazione",
    "Konfigurationsfehler",
    "Błąd konfiguracji",
    "Error de configuracion",
    // 3
    "upgrade to release ",
    "mise à jour en version ",
    "Upgrade disponibile ",
    "Upgrade verfügbar ",
    "Dostępna wersja oprog. ",
    "Actualizar a la version ",
    // 4
    "write error !",
    "erreur écriture !",
    "Errore di scrittura !",
    "Schreibfehler !",
    "Błąd zapisu !",
    "Error de copia !",
    // 5
    "verification error !",
    "erreur vérification !",
    "Errore di verfica !",
    "Prüfungsfehler !",
    "Błąd weryfikacji !",
    "Compruebe error !",
    // 6
    "verifying...",
    "vérification...",
    "verifica...",
    "Überprüfung...",
    "weryffikacja...",
    "Comprobar...",
    // 7
    "Rebooting...",
    "Redémarrage...",
    "Riavvio...",
    "Neustart...",
    "Ponowny start...",
    "Reiniciar...",
    // 8
    "Writing, wait...",
    "Ecriture, attendre...",
    "Scrittura, attesa...",
    "Schreiben, warte...",
    "zapisu, Oczekujące...",
    "Copia, atendiendo...",
    // 9
    "Standard :",
    "Standard :",
    "Standard :",
    "Standard :",
    "Standard :",
    "Estand. :",
    // 10
    "Pict. Format :",
    "Format Image :",
    "Formato video :",
    "Bildformat :",
    "Format obrazu :",
    "Imag. form. :",
    // 11
    "Light :",
    "Lumière :",
    "Luminosità :",
    "Helligkeit :",
    "Jasność :",
    "Luz :",
    // 12
    "Contrast :",
    "Contraste :",
    "Contrasto :",
    "Kontrast :",
    "Kontrast :",
    "Contraste :",
    // 13
    "Saturation :",
    "Saturation :",
    "Saturazione :",
    "Sättigung :",
    "Nasycenie :",
    "Saturacion :",
    // 14
    "Freq. (kHz) :",
    "Fréq. (kHz) :",
    "Freq. (kHz) :",
    "Freq. (kHz) :",
    "Czest. (khz):",
    "Frec. (kHz) :",
    // 15
    "TS Id. :",
    "TS Id. :",
    "TS Id. :",
    "TS. Id. :",
    "TS. Id. :",
    "TS Id. :",
    // 16
    "Mode :",
    "Mode :",
    "Modo :",
    "Modus :",
    "Tryb :",
    "Moda :",
    // 17
    "Const. :",
    "Const. :",
    "Const. :",
    "Konst. :",
    "Konst. :",
    "Const. :",
    // 18
    "Bandwidth :",
    "L. Bande :",
    "Banda :",
    "Bandbreite :",
    "Pasmo :",
    "Banda :",
    // 19
    "F.E.C. :",
    "F.E.C. :",
    "F.E.C. :",
    "F.E.C. :",
    "F.E.C. :",
    "F.E.C. :",
    // 20
    "Guard Int. :",
    "Int. Garde :",
    "Int. guardia :",
    "Guard Int. :",
    "G. Interwal :",
    "Int. Guarde :",
    // 21
    "Level Att. :",
    "Niveau Att. :",
    "Att. Livello :",
    "Pegelsteller :",
    "TLum. :",
    "Att. nivel :",
    // 22
    "Network",
    "Réseau",
    "Rete",
    "Netzwerk",
    "Sieć",
    "Red",
    // 23
    "Original Id. :",
    "Original Id. :",
    "Original Id. :",
    "Original Id. :",
    "Original Id. :",
    "Original Id. :",
    // 24
    "Id. :",
    "Id. :",
    "Id. :",
    "Id. :",
    "Id. :",
    "Id. :",
    // 25
    "Name :",
    "Nom :",
    "Nome :",
    "Name :",
    "Nazwa :",
    "Nombre :",
    // 26
    "Service",
    "Programme",
    "Programma",
    "Service",
    "Program",
    "Programa",
    // 27
    "L.C.N. :",
    "L.C.N :",
    "L.C.N. :",
    "L.C.N. :",
    "L.C.N. :",
    "L.C.N. :",
    // 28
    "PMT PID :",
    "PMT PID :",
    "PMT PID :",
    "PMT PID :",
    "PMT PID :",
    "PMT PID :",
    // 29
    "Video PID:",
    "Vidéo PID :",
    "Video PID :",
    "Video PID :",
    "Video PID :",
    "Video PID:",
    // 30
    "Audio PID :",
    "Audio PID :",
    "Audio PID :",
    "Audio PID :",
    "Audio PID :",
    "Audio PID :",
};
// clang-format on

namespace {

// Column index shared by every thread; English (0) until SetTextLanguage is called.
std::atomic<int> g_language{0};

} // namespace

void SetTextLanguage(int language)
{
    // Any int is stored as given; a language outside the table only shows up later, as empty
    // strings from GetText.
    g_language.store(language);
}

int TextLanguage()
{
    return g_language.load();
}

// Row 3 in French (language 1) is element 3 * 6 + 1 = 19, "mise à jour en version ", to which
// callers append a release number.
QString GetText(int row)
{
    // Loaded once, so the bounds check and the lookup below use the same value even if another
    // thread changes the language in between.
    const int language = g_language.load();
    // Row 31 or language 6 is one past the table and gives an empty QString instead of reading
    // outside the array.
    if (row < 0 || row >= kTextRows || language < 0 || language >= kLanguages)
        return QString();
    // Decoded on every call, so a row with accented letters, such as 22 in Polish ("Sieć"), keeps
    // them.
    return QString::fromUtf8(TextTable[row * kLanguages + language]);
}
