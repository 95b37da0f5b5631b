/* The identifiers of the control's type library, class and interfaces, in registry form
   without braces: the one place that fixes them. The type library source (KoruCtrl.idl),
   the registration table and the C++ declarations (IKoruCtrl.h, KoruInternal.h) all take
   them from here, so this file holds nothing but the texts. It sits with the controller's
   _IKoruInternal, the lowest layer that needs an identifier. */
#ifndef KORU_CONTROLLER_KORUGUIDS_H
#define KORU_CONTROLLER_KORUGUIDS_H

#define KORU_LIBID_KORULIB "D2538814-3AA9-4A22-AA98-5B3EDFF928B3"
#define KORU_CLSID_KORUCTRL "41C46059-7B27-4E02-9B23-B10E0A23E5FB"
#define KORU_IID_IKORUCTRL "DD46E925-0D69-47AB-9521-61C2B9AC0C36"
#define KORU_DIID_IKORUCTRLEVENTS "F21B4355-63B3-45E8-B662-9EFB5ED0A61F"
#define KORU_IID_IKORUINTERNAL "B2EF2C0B-EA1E-4BBF-8F9C-DEB1B6BAA169"

#endif
