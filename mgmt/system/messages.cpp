#include "mgmt/system/messages.h"

#include <array>

namespace zarko::sys {
namespace {

using message_table = std::array<const char*, 82>;

constexpr message_table english = {
    /*  0 */ "%s",
    /*  1 */ "Zentrivo Zarko software endpoint",
    /*  2 */ "Firmware Part Number: %s",
    /*  3 */ "Firmware Version: %d.%d",
    /*  4 */ "Software Build ID: %s",
    /*  5 */ "Software Build date: %s %s",
    /*  6 */ "Bootloader version not found",
    /*  7 */ "Bootloader version not supported",
    /*  8 */ "Bootloader Version: %d.%d",
    /*  9 */ "Bootloader Build ID: %s",
    /* 10 */ "Bootloader Build date: %s %s",
    /* 11 */ "UPDATE WARNING: bootloader should be at least version %d.0!",
    /* 12 */ "Boot-up complete",
    /* 13 */ "Ready to connect with host",
    /* 14 */ "Ready to connect with client",
    /* 15 */ "Connecting with host (%s, %02X-%02X-%02X-%02X-%02X-%02X)",
    /* 16 */ "Connect timeout (%s, %02X-%02X-%02X-%02X-%02X-%02X)",
    /* 17 */ "Connection denied (%s, %02X-%02X-%02X-%02X-%02X-%02X)",
    /* 18 */ "Connection incompatible (%s, %02X-%02X-%02X-%02X-%02X-%02X)",
    /* 19 */ "Host busy (%s, %02X-%02X-%02X-%02X-%02X-%02X)",
    /* 20 */ "CONNECTED (%s, %02X-%02X-%02X-%02X-%02X-%02X)",
    /* 21 */ "SESSION ACTIVE",
    /* 22 */ "DISCONNECTED",
    /* 23 */ "Resuming sleeping session",
    /* 24 */ "POST: ethernet PHY test PASSED",
    /* 25 */ "POST: ethernet PHY test FAILED",
    /* 26 */ "POST: HD Audio test PASSED",
    /* 27 */ "POST: HD Audio test FAILED",
    /* 28 */ "POST: self-test PASSED",
    /* 29 */ "POST: self-test FAILED",
    /* 30 */ "Zarko processor ID: 0x%04X, revision: %d.%d",
    /* 31 */ "Previous Bootloader Build ID: %s, Version: %d.%d",
    /* 32 */ "Previous Software Build ID: %s, Version: %d.%d",
    /* 33 */ "Unique Identifier: %s",
    /* 34 */ "HDA is enabled",
    /* 35 */ "HDA is disabled",
    /* 36 */ "Normal reboot",
    /* 37 */ "Session closed remotely!",
    /* 38 */ "Session lost!",
    /* 39 */ "Session sleep",
    /* 40 */ "Establishing session with last host",
    /* 41 */ "Discovering hosts",
    /* 42 */ "No available hosts for connection!",
    /* 43 */ "Query host session state",
    /* 44 */ "Discovered host: %s - %02X-%02X-%02X-%02X-%02X-%02X",
    /* 45 */ "Disconnect button pressed",
    /* 46 */ "Disconnect button released",
    /* 47 */ "Host power button pressed",
    /* 48 */ "Host power button released",
    /* 49 */ "*** RESET CAUSED BY: power management ***",
    /* 50 */ "*** RESET CAUSED BY: host ***",
    /* 51 */ "*** RESET CAUSED BY: IP address change ***",
    /* 52 */ "*** RESET CAUSED BY: CMS ***",
    /* 53 */ "*** RESET CAUSED BY: UI ***",
    /* 54 */ "*** Power management event: PCI sleep ***",
    /* 55 */ "*** Power management event: PCI wake ***",
    /* 56 */ "*** Power management event: PCI surprise powerdown ***",
    /* 57 */ "*** Power management post reset state: standalone ***",
    /* 58 */ "*** Power management post reset state: session resume ***",
    /* 59 */ "*** Power management post reset state: sleeping ***",
    /* 60 */ "*** Pre-reset peer IP/MAC: %s / %02X-%02X-%02X-%02X-%02X-%02X ***",
    /* 61 */ "Zarko device name: %s",
    /* 62 */ "Zarko device description: %s",
    /* 63 */ "Generic tag: %s",
    /* 64 */ "Contacting %s, please wait…",
    /* 65 */ "Requesting session, please wait…",
    /* 66 */ "Session closed remotely!",
    /* 67 */ "Session lost!",
    /* 68 */ "Resuming session with host, please wait…",
    /* 69 */ "Waiting for host to wakeup, please wait…",
    /* 70 */ "Session refused!",
    /* 71 */ "Session failed - host busy!",
    /* 72 */ "Session incompatible!",
    /* 73 */ "Session timeout!",
    /* 74 */ "Establishing session with last host…",
    /* 75 */ "Discovering hosts, please wait…",
    /* 76 */ "No available hosts for connection!",
    /* 77 */ "Discovered Hosts",
    /* 78 */ "Select from the following available hosts:",
    /* 79 */ "IP/MAC:  %s / %02X-%02X-%02X-%02X-%02X-%02X",
    /* 80 */ "Query host session state, please wait…",
    /* 81 */ "Please wait…",
};

// Only what an on-screen display shows is translated.
constexpr std::array<uint32_t, 17> translated_ids = {64, 65, 66, 67, 68, 69, 70, 71, 72,
                                                     73, 74, 75, 76, 77, 78, 80, 81};

constexpr message_table translated(const std::array<const char*, translated_ids.size()>& texts) {
  message_table table = english;
  for (size_t i = 0; i < texts.size(); ++i) table[translated_ids[i]] = texts[i];
  return table;
}

constexpr message_table french = translated({
    "Connexion à %s, veuillez patienter…",
    "Demande de session, veuillez patienter…",
    "Session fermée à distance !",
    "Session perdue !",
    "Reprise de la session avec l'hôte, veuillez patienter…",
    "Attente du réveil de l'hôte, veuillez patienter…",
    "Session refusée !",
    "Échec de la session - hôte occupé !",
    "Session incompatible !",
    "Délai de la session dépassé !",
    "Établissement de la session avec le dernier hôte…",
    "Recherche des hôtes, veuillez patienter…",
    "Aucun hôte disponible pour la connexion !",
    "Hôtes détectés",
    "Choisissez parmi les hôtes disponibles suivants :",
    "Demande de l'état de la session de l'hôte, veuillez patienter…",
    "Veuillez patienter…",
});

constexpr message_table german = translated({
    "Verbindung mit %s wird aufgenommen, bitte warten…",
    "Sitzung wird angefordert, bitte warten…",
    "Sitzung von der Gegenstelle beendet!",
    "Sitzung verloren!",
    "Sitzung mit dem Host wird fortgesetzt, bitte warten…",
    "Der Host wird geweckt, bitte warten…",
    "Sitzung abgelehnt!",
    "Sitzung fehlgeschlagen - Host ist belegt!",
    "Sitzung nicht kompatibel!",
    "Zeitüberschreitung der Sitzung!",
    "Sitzung mit dem letzten Host wird aufgebaut…",
    "Hosts werden gesucht, bitte warten…",
    "Keine Hosts für eine Verbindung verfügbar!",
    "Gefundene Hosts",
    "Wählen Sie einen der folgenden verfügbaren Hosts:",
    "Sitzungsstatus des Hosts wird abgefragt, bitte warten…",
    "Bitte warten…",
});

constexpr message_table spanish = translated({
    "Contactando con %s, espere…",
    "Solicitando sesión, espere…",
    "¡Sesión cerrada de forma remota!",
    "¡Sesión perdida!",
    "Reanudando la sesión con el host, espere…",
    "Esperando a que el host se active, espere…",
    "¡Sesión rechazada!",
    "¡Error de sesión - host ocupado!",
    "¡Sesión incompatible!",
    "¡Tiempo de espera de la sesión agotado!",
    "Estableciendo sesión con el último host…",
    "Buscando hosts, espere…",
    "¡No hay hosts disponibles para la conexión!",
    "Hosts detectados",
    "Seleccione uno de los siguientes hosts disponibles:",
    "Consultando el estado de la sesión del host, espere…",
    "Espere…",
});

constexpr message_table italian = translated({
    "Connessione a %s, attendere…",
    "Richiesta della sessione, attendere…",
    "Sessione chiusa da remoto!",
    "Sessione persa!",
    "Ripresa della sessione con l'host, attendere…",
    "In attesa della riattivazione dell'host, attendere…",
    "Sessione rifiutata!",
    "Sessione non riuscita - host occupato!",
    "Sessione incompatibile!",
    "Timeout della sessione!",
    "Avvio della sessione con l'ultimo host…",
    "Ricerca degli host, attendere…",
    "Nessun host disponibile per la connessione!",
    "Host rilevati",
    "Selezionare uno dei seguenti host disponibili:",
    "Richiesta dello stato della sessione dell'host, attendere…",
    "Attendere…",
});

constexpr message_table portuguese = translated({
    "Contatando %s, aguarde…",
    "Solicitando sessão, aguarde…",
    "Sessão encerrada remotamente!",
    "Sessão perdida!",
    "Retomando a sessão com o host, aguarde…",
    "Esperando o host despertar, aguarde…",
    "Sessão recusada!",
    "Falha na sessão - host ocupado!",
    "Sessão incompatível!",
    "Tempo limite da sessão esgotado!",
    "Estabelecendo sessão com o último host…",
    "Procurando hosts, aguarde…",
    "Nenhum host disponível para conexão!",
    "Hosts encontrados",
    "Selecione um dos seguintes hosts disponíveis:",
    "Consultando o estado da sessão do host, aguarde…",
    "Aguarde…",
});

constexpr message_table korean = translated({
    "%s에 연결하는 중입니다. 잠시 기다려 주십시오…",
    "세션을 요청하는 중입니다. 잠시 기다려 주십시오…",
    "세션이 원격으로 종료되었습니다!",
    "세션이 끊어졌습니다!",
    "호스트와 세션을 재개하는 중입니다. 잠시 기다려 주십시오…",
    "호스트를 깨우는 중입니다. 잠시 기다려 주십시오…",
    "세션이 거부되었습니다!",
    "세션 실패 - 호스트 사용 중!",
    "세션이 호환되지 않습니다!",
    "세션 시간이 초과되었습니다!",
    "마지막 호스트와 세션을 설정하는 중…",
    "호스트를 검색하는 중입니다. 잠시 기다려 주십시오…",
    "연결할 수 있는 호스트가 없습니다!",
    "검색된 호스트",
    "다음 사용 가능한 호스트 중에서 선택하십시오:",
    "호스트 세션 상태를 조회하는 중입니다. 잠시 기다려 주십시오…",
    "잠시 기다려 주십시오…",
});

constexpr message_table japanese = translated({
    "%s に接続しています。お待ちください…",
    "セッションを要求しています。お待ちください…",
    "セッションがリモートで終了されました!",
    "セッションが失われました!",
    "ホストとのセッションを再開しています。お待ちください…",
    "ホストの起動を待っています。お待ちください…",
    "セッションが拒否されました!",
    "セッションに失敗しました - ホストは使用中です!",
    "セッションに互換性がありません!",
    "セッションがタイムアウトしました!",
    "前回のホストとのセッションを確立しています…",
    "ホストを検索しています。お待ちください…",
    "接続できるホストがありません!",
    "検出されたホスト",
    "次の使用可能なホストから選択してください:",
    "ホストのセッション状態を照会しています。お待ちください…",
    "お待ちください…",
});

constexpr message_table traditional_chinese = translated({
    "正在連絡 %s，請稍候…",
    "正在要求工作階段，請稍候…",
    "工作階段已由遠端關閉！",
    "工作階段已中斷！",
    "正在恢復與主機的工作階段，請稍候…",
    "正在等待主機喚醒，請稍候…",
    "工作階段遭到拒絕！",
    "工作階段失敗 - 主機忙碌中！",
    "工作階段不相容！",
    "工作階段逾時！",
    "正在與上次的主機建立工作階段…",
    "正在搜尋主機，請稍候…",
    "沒有可連線的主機！",
    "找到的主機",
    "請從下列可用的主機中選取：",
    "正在查詢主機的工作階段狀態，請稍候…",
    "請稍候…",
});

constexpr message_table simplified_chinese = translated({
    "正在联系 %s，请稍候…",
    "正在请求会话，请稍候…",
    "会话已被远程关闭！",
    "会话已丢失！",
    "正在恢复与主机的会话，请稍候…",
    "正在等待主机唤醒，请稍候…",
    "会话被拒绝！",
    "会话失败 - 主机正忙！",
    "会话不兼容！",
    "会话超时！",
    "正在与上次的主机建立会话…",
    "正在搜索主机，请稍候…",
    "没有可连接的主机！",
    "发现的主机",
    "请从以下可用主机中选择：",
    "正在查询主机会话状态，请稍候…",
    "请稍候…",
});

constexpr message_table greek = translated({
    "Επικοινωνία με %s, περιμένετε…",
    "Αίτηση περιόδου λειτουργίας, περιμένετε…",
    "Η περίοδος λειτουργίας έκλεισε απομακρυσμένα!",
    "Η περίοδος λειτουργίας χάθηκε!",
    "Συνέχιση της περιόδου λειτουργίας με τον κεντρικό υπολογιστή, περιμένετε…",
    "Αναμονή αφύπνισης του κεντρικού υπολογιστή, περιμένετε…",
    "Η περίοδος λειτουργίας απορρίφθηκε!",
    "Η περίοδος λειτουργίας απέτυχε - ο κεντρικός υπολογιστής είναι απασχολημένος!",
    "Μη συμβατή περίοδος λειτουργίας!",
    "Λήξη χρονικού ορίου της περιόδου λειτουργίας!",
    "Σύνδεση με τον τελευταίο κεντρικό υπολογιστή…",
    "Αναζήτηση κεντρικών υπολογιστών, περιμένετε…",
    "Δεν υπάρχουν διαθέσιμοι κεντρικοί υπολογιστές για σύνδεση!",
    "Κεντρικοί υπολογιστές που βρέθηκαν",
    "Επιλέξτε από τους παρακάτω διαθέσιμους κεντρικούς υπολογιστές:",
    "Έλεγχος της κατάστασης του κεντρικού υπολογιστή, περιμένετε…",
    "Περιμένετε…",
});

// In the order of "zarko.language".
constexpr std::array<sZUVO_EVENT_USER_MSG_LUT, event_language_count> tables = {english,
                                                                               french,
                                                                               german,
                                                                               spanish,
                                                                               italian,
                                                                               portuguese,
                                                                               korean,
                                                                               japanese,
                                                                               traditional_chinese,
                                                                               simplified_chinese,
                                                                               greek};

}  // namespace

eZUVO_ERR mgmt_sys_zuvo_init_lang() {
  for (uint32_t language = 0; language < tables.size(); ++language) {
    const eZUVO_ERR status =
        zuvo_event_register_user_msg_lut(ZUVO_EVENT_CAT_MGMT_SYS, language, tables[language]);
    if (status != ZUVO_SUCCESS) {
      ZUVO_LOG_CRITICAL(MGMT_SYS, status, "Failed zuvo_event_register_user_msg_lut call!");
      return status;
    }
  }
  return ZUVO_SUCCESS;
}

}  // namespace zarko::sys
