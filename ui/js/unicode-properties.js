// Written by halcyonbay_unicode_properties (build target unicode_properties_js)
// from the ICU the backend is built with; the test PageUnicodeProperties fails when
// it differs. Parts of a regular expression (flag u) for the properties JavaScript
// cannot name.

// Canonical combining class Virama (9).
export const VIRAMA =
  String.raw`[\u{94D}\u{9CD}\u{A4D}\u{ACD}\u{B4D}\u{BCD}\u{C4D}\u{CCD}\u{D3B}-\u{D3C}\u{D4D}`
  + String.raw`\u{DCA}\u{E3A}\u{EBA}\u{F84}\u{1039}-\u{103A}\u{1714}-\u{1715}\u{1734}\u{17D2}`
  + String.raw`\u{1A60}\u{1B44}\u{1BAA}-\u{1BAB}\u{1BF2}-\u{1BF3}\u{2D7F}\u{A806}\u{A82C}\u{A8C4}`
  + String.raw`\u{A953}\u{A9C0}\u{AAF6}\u{ABED}\u{10A3F}\u{11046}\u{11070}\u{1107F}\u{110B9}`
  + String.raw`\u{11133}-\u{11134}\u{111C0}\u{11235}\u{112EA}\u{1134D}\u{11442}\u{114C2}\u{115BF}`
  + String.raw`\u{1163F}\u{116B6}\u{1172B}\u{11839}\u{1193D}-\u{1193E}\u{119E0}\u{11A34}\u{11A47}`
  + String.raw`\u{11A99}\u{11C3F}\u{11D44}-\u{11D45}\u{11D97}\u{11F41}-\u{11F42}]`;
// Joining type L or D: a letter that joins the one after it.
export const JOINS_NEXT =
  String.raw`[\u{620}\u{626}\u{628}\u{62A}-\u{62E}\u{633}-\u{63F}\u{641}-\u{647}\u{649}-\u{64A}`
  + String.raw`\u{66E}-\u{66F}\u{678}-\u{687}\u{69A}-\u{6BF}\u{6C1}-\u{6C2}\u{6CC}\u{6CE}`
  + String.raw`\u{6D0}-\u{6D1}\u{6FA}-\u{6FC}\u{6FF}\u{712}-\u{714}\u{71A}-\u{71D}\u{71F}-\u{727}`
  + String.raw`\u{729}\u{72B}\u{72D}-\u{72E}\u{74E}-\u{758}\u{75C}-\u{76A}\u{76D}-\u{770}\u{772}`
  + String.raw`\u{775}-\u{777}\u{77A}-\u{77F}\u{7CA}-\u{7EA}\u{841}-\u{845}\u{848}\u{84A}-\u{853}`
  + String.raw`\u{855}\u{860}\u{862}-\u{865}\u{868}\u{886}\u{889}-\u{88D}\u{8A0}-\u{8A9}`
  + String.raw`\u{8AF}-\u{8B0}\u{8B3}-\u{8B8}\u{8BA}-\u{8C8}\u{1807}\u{1820}-\u{1878}`
  + String.raw`\u{1887}-\u{18A8}\u{18AA}\u{A840}-\u{A872}\u{10AC0}-\u{10AC4}\u{10ACD}`
  + String.raw`\u{10AD3}-\u{10ADC}\u{10ADE}-\u{10AE0}\u{10AEB}-\u{10AEE}\u{10B80}\u{10B82}`
  + String.raw`\u{10B86}-\u{10B88}\u{10B8A}-\u{10B8B}\u{10B8D}\u{10B90}\u{10BAD}-\u{10BAE}`
  + String.raw`\u{10D00}-\u{10D21}\u{10D23}\u{10F30}-\u{10F32}\u{10F34}-\u{10F44}`
  + String.raw`\u{10F51}-\u{10F53}\u{10F70}-\u{10F73}\u{10F76}-\u{10F81}\u{10FB0}`
  + String.raw`\u{10FB2}-\u{10FB3}\u{10FB8}\u{10FBB}-\u{10FBC}\u{10FBE}-\u{10FBF}\u{10FC1}`
  + String.raw`\u{10FC4}\u{10FCA}-\u{10FCB}\u{1E900}-\u{1E943}]`;
// Joining type R or D: a letter that joins the one before it.
export const JOINS_PREVIOUS =
  String.raw`[\u{620}\u{622}-\u{63F}\u{641}-\u{64A}\u{66E}-\u{66F}\u{671}-\u{673}`
  + String.raw`\u{675}-\u{6D3}\u{6D5}\u{6EE}-\u{6EF}\u{6FA}-\u{6FC}\u{6FF}\u{710}\u{712}-\u{72F}`
  + String.raw`\u{74D}-\u{77F}\u{7CA}-\u{7EA}\u{840}-\u{858}\u{860}\u{862}-\u{865}\u{867}-\u{86A}`
  + String.raw`\u{870}-\u{882}\u{886}\u{889}-\u{88E}\u{8A0}-\u{8AC}\u{8AE}-\u{8C8}\u{1807}`
  + String.raw`\u{1820}-\u{1878}\u{1887}-\u{18A8}\u{18AA}\u{A840}-\u{A871}\u{10AC0}-\u{10AC5}`
  + String.raw`\u{10AC7}\u{10AC9}-\u{10ACA}\u{10ACE}-\u{10AD6}\u{10AD8}-\u{10AE1}\u{10AE4}`
  + String.raw`\u{10AEB}-\u{10AEF}\u{10B80}-\u{10B91}\u{10BA9}-\u{10BAE}\u{10D01}-\u{10D23}`
  + String.raw`\u{10F30}-\u{10F44}\u{10F51}-\u{10F54}\u{10F70}-\u{10F81}\u{10FB0}`
  + String.raw`\u{10FB2}-\u{10FB6}\u{10FB8}-\u{10FBF}\u{10FC1}-\u{10FC4}\u{10FC9}-\u{10FCA}`
  + String.raw`\u{1E900}-\u{1E943}]`;
// Joining type T: a mark a joining letter joins across.
export const TRANSPARENT =
  String.raw`(?:(?![\u{600}-\u{605}\u{6DD}\u{890}-\u{891}\u{8E2}\u{180E}\u{200C}-\u{200D}`
  + String.raw`\u{2066}-\u{2069}\u{110BD}\u{110CD}])[\p{Mn}\p{Me}\p{Cf}]|[\u{1E94B}])`;
// RGI_Emoji_Tag_Sequence: the flags spelled in tags that draw as a flag.
export const RGI_EMOJI_TAG_SEQUENCE =
  String.raw`(?:\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}|\u{1F3F4}`
  + String.raw`\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}|\u{1F3F4}\u{E0067}\u{E0062}`
  + String.raw`\u{E0077}\u{E006C}\u{E0073}\u{E007F})`;
